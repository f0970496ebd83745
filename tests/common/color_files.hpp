#pragma once
// Input files of each container, built in memory, for the colour-reading tests.

#include <avif/avif.h>
#include <turbojpeg.h>

#include <initializer_list>
#include <string>

#include "common/image_bytes.hpp"
#include "metadata/box_builder.hpp"
#include "metadata/jpeg_icc.hpp"
#include "support/bytes.hpp"

namespace tosvik::test {

// An 8 x 8 baseline JPEG, with the profile in APP2 segments when one is given.
inline Bytes jpeg_file(const Bytes* icc_profile = nullptr) {
  tjhandle handle = tjInitCompress();
  std::uint8_t pixels[8 * 8 * 3];
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<std::uint8_t>(i * 5);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, pixels, 8, 0, 8, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return icc_profile ? insert_jpeg_icc_segments(jpeg, *icc_profile) : jpeg;
}

inline Bytes webp_chunk(const std::string& type, const Bytes& payload) {
  Bytes out(type.begin(), type.end());
  append_u32le(out, static_cast<std::uint32_t>(payload.size()));
  append_bytes(out, payload);
  if (payload.size() % 2 == 1) out.push_back(0);
  return out;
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
  Bytes out{'R', 'I', 'F', 'F'};
  append_u32le(out, static_cast<std::uint32_t>(chunks.size() + 4));
  append_bytes(out, {reinterpret_cast<const std::uint8_t*>("WEBP"), 4});
  append_bytes(out, chunks);
  return out;
}

inline Bytes colr_icc(const std::string& type, const Bytes& profile) { return box("colr", {text_bytes(type), profile}); }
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
  avifImage* image = avifImageCreate(16, 16, 8, AVIF_PIXEL_FORMAT_YUV444);
  image->colorPrimaries = primaries;
  image->transferCharacteristics = transfer;
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  Bytes file;
  if (icc_profile) avifImageSetProfileICC(image, icc_profile->data(), icc_profile->size());
  if (avifImageAllocatePlanes(image, AVIF_PLANES_YUV) == AVIF_RESULT_OK) {
    for (int plane = 0; plane < 3; ++plane)
      for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) image->yuvPlanes[plane][y * image->yuvRowBytes[plane] + x] = 128;
    avifEncoder* encoder = avifEncoderCreate();
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = 10;
    avifRWData output = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK) file.assign(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return file;
}

}  // namespace tosvik::test
