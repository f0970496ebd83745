#pragma once
// Input files of each container, built in memory, for the colour-reading tests.

#include <avif/avif.h>
#include <turbojpeg.h>

#include <initializer_list>
#include <string>

#include "common/box_builder.hpp"
#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "metadata/jpeg_icc.hpp"
#include "support/bytes.hpp"

namespace tosvik::test {

// An 8 x 8 baseline JPEG, with the profile in APP2 segments when one is given.
inline Bytes jpeg_file(const Bytes* icc_profile = nullptr) {
  std::uint8_t pixels[8 * 8 * 3];
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<std::uint8_t>(i * 5);
  const Bytes jpeg = testing::compress_jpeg(pixels, 8, 8, TJPF_RGB, TJSAMP_444, 90);
  return icc_profile ? insert_jpeg_icc_segments(jpeg, *icc_profile) : jpeg;
}

// A WebP file: an extended one with an ICCP chunk when a profile is given, else a simple one.
// `icc_flag` sets the VP8X ICC flag of an extended file without the chunk.
inline Bytes webp_file(const Bytes* icc_profile, bool icc_flag_only = false) {
  const Bytes vp8l = webp_chunk("VP8L", {0x2F, 0x7F, 0xC2, 0x77, 0x00, 0x07});
  Bytes chunks;
  if (icc_profile || icc_flag_only) {
    append_bytes(chunks, webp_chunk("VP8X", {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    if (icc_profile) append_bytes(chunks, webp_chunk("ICCP", *icc_profile));
  }
  append_bytes(chunks, vp8l);
  return webp_riff(chunks);
}

inline Bytes colr_icc(const std::string& type, const Bytes& profile) {
  return box("colr", {text_bytes(type), profile});
}
inline Bytes colr_nclx(std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix = 6) {
  return box("colr", {text_bytes("nclx"), u16(primaries), u16(transfer), u16(matrix), u8(0x80)});
}

// An image file whose primary item 1 has the properties `ipco_children`, associated in the
// order of `indices` (1-based).
inline Bytes heif_file(const Bytes& ipco_children, std::initializer_list<std::uint8_t> indices) {
  return concat({ftyp(), meta({hdlr(), pitm(1), iprp(ipco_children, {ipma({ipma_entry(1, indices)})})}),
                 box("mdat", text_bytes("data"))});
}

// A small AVIF written by libavif with the given CICP code points and optional ICC profile.
inline Bytes avif_file(std::uint16_t primaries, std::uint16_t transfer, const Bytes* icc_profile = nullptr) {
  testing::AvifImage image = testing::new_avif_image(16, 16, 8, AVIF_PIXEL_FORMAT_YUV444);
  image->colorPrimaries = primaries;
  image->transferCharacteristics = transfer;
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  if (icc_profile) avifImageSetProfileICC(image.get(), icc_profile->data(), icc_profile->size());
  if (avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV) != AVIF_RESULT_OK) return {};
  for (int plane = 0; plane < 3; ++plane)
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) image->yuvPlanes[plane][y * image->yuvRowBytes[plane] + x] = 128;
  return testing::encode_avif_image(*image, AVIF_CODEC_CHOICE_AOM);
}

}  // namespace tosvik::test
