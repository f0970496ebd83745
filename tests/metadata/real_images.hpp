/*
 * Builds small AVIF and HEIC files with libavif and libheif so metadata code can be round-tripped
 * through real encoder output, and decodes AVIF back into a plain summary. Every helper creates
 * and frees its own library objects before returning, so callers get only owned Bytes. Failures
 * show up as an empty result, a default summary or nullopt rather than as errors.
 */
#pragma once
// Small real AVIF and HEIC files written by the image libraries, for round trips.

#include <avif/avif.h>
#include <libheif/heif.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/image_fixtures.hpp"
#include "support/bytes.hpp"

namespace tosvik::test {

// A small 8-bit 4:2:0 AVIF encoded with aom; with `exif`, also an Exif item; with `alpha`, an
// alpha item. Empty when libavif cannot allocate its planes.
inline Bytes encode_test_avif(std::uint32_t width, std::uint32_t height, const Bytes* exif = nullptr,
                              bool alpha = false) {
  testing::AvifImage image = testing::new_avif_image(width, height, 8, AVIF_PIXEL_FORMAT_YUV420);
  if (avifImageAllocatePlanes(image.get(), alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV) != AVIF_RESULT_OK) return {};
  for (int plane = 0; plane < 3; ++plane) {
    // 4:2:0 chroma planes have half the rows, rounded up: a height of 5 gives 5 luma rows and 3
    // chroma rows.
    const std::uint32_t rows = plane == 0 ? height : (height + 1) / 2;
    // Each row is filled across its whole yuvRowBytes stride, padding included, not just across
    // the image width.
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < image->yuvRowBytes[plane]; ++x)
        image->yuvPlanes[plane][y * image->yuvRowBytes[plane] + x] =
            static_cast<std::uint8_t>(x * 7 + y * 3 + plane * 50);
  }
  // Alpha is written only when it was allocated above with AVIF_PLANES_ALL.
  if (alpha)
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        image->alphaPlane[y * image->alphaRowBytes + x] = static_cast<std::uint8_t>(x * 10);
  if (exif) avifImageSetMetadataExif(image.get(), exif->data(), exif->size());
  return testing::encode_avif_image(*image, AVIF_CODEC_CHOICE_AOM);
}

// Whether libavif decodes the file, and the decoded image's size and ICC profile.
struct AvifDecodeCheck {
  // When decoding fails, every field keeps these defaults and ok stays false.
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  Bytes icc;
  Bytes xmp;
};

// The profile and XMP are copied out before the decoder and image are destroyed, and both are
// freed whether or not decoding succeeded.
inline AvifDecodeCheck decode_with_libavif(const Bytes& file) {
  AvifDecodeCheck check;
  avifImage* image = avifImageCreateEmpty();
  avifDecoder* decoder = avifDecoderCreate();
  if (avifDecoderReadMemory(decoder, image, file.data(), file.size()) == AVIF_RESULT_OK) {
    check.ok = true;
    check.width = image->width;
    check.height = image->height;
    check.alpha = image->alphaPlane != nullptr;
    check.icc.assign(image->icc.data, image->icc.data + image->icc.size);
    check.xmp.assign(image->xmp.data, image->xmp.data + image->xmp.size);
  }
  avifDecoderDestroy(decoder);
  avifImageDestroy(image);
  return check;
}

// Used as the heif_writer callback: userdata must point to a Bytes, and each written block is
// appended in order; it always reports success.
inline heif_error collect_heif_bytes(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A small HEVC-coded HEIF written by libheif with the given orientation (irot/imir) and an
// optional XMP packet. Nothing when libheif has no HEVC encoder.
inline std::optional<Bytes> encode_test_heic(heif_orientation orientation, const std::string* xmp = nullptr) {
  // Checked before anything is allocated, so this early return needs no cleanup.
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  std::optional<Bytes> file;
  // Encoder, image and plane are created in sequence; if any step fails, file stays empty and only
  // the objects actually created are released at the end.
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
      heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8).code == heif_error_Ok) {
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64 * 3; ++x) pixels[y * stride + x] = static_cast<std::uint8_t>(x + y * 2);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok) {
      // The XMP is attached to the handle of the image just encoded; with no XMP this counts as
      // success.
      bool metadata_ok =
          !xmp || heif_context_add_XMP_metadata(context, handle, xmp->data(), static_cast<int>(xmp->size())).code ==
                      heif_error_Ok;
      Bytes out;
      heif_writer writer{1, collect_heif_bytes};
      // file is set only if both the metadata and the write succeed, so any failure here also
      // yields nullopt.
      if (metadata_ok && heif_context_write(context, &writer, &out).code == heif_error_Ok) file = std::move(out);
      heif_image_handle_release(handle);
    }
    heif_encoding_options_free(options);
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return file;
}

}  // namespace tosvik::test
