/*
 * Decodes an AVIF file to upright 8-bit RGBA. decode_avif runs three checks on the container
 * before libavif touches the data: the pixel limit, the orientation steps, and a comparison of the
 * AV1 sequence header's frame size with the declared image size. It then calls decode_avif_pixels,
 * which decodes with libavif and copies the result into tightly packed RGBA rows.
 * apply_orientation_ops then turns that picture upright. Each libavif object is held by a
 * unique_ptr whose deleter calls the matching libavif release function, so every early return
 * frees it.
 */
#include "codecs/avif_decoder.hpp"

#include <cstring>
#include <memory>

#include <avif/avif.h>
#include <fmt/format.h>

#include "codecs/av1_sequence_header.hpp"
#include "imaging/orientation.hpp"
#include "metadata/isobmff_coded_image.hpp"

namespace tosvik {
namespace {

struct ImageFree {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct DecoderFree {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct RgbPixelsFree {
  void operator()(avifRGBImage* rgb) const { avifRGBImageFreePixels(rgb); }
};

// Only the numeric avifResult code reaches the message, not libavif's diagnostic text.
Unexpected libavif_failure(avifResult result) {
  return fail(fmt::format("AVIF decode: libavif error: {}", static_cast<int>(result)));
}

// libavif stretches a frame to the size the container declares for it, whatever the two sizes;
// a frame of another size is refused here before anything is decoded or scaled.
Status check_frame_fills_declared_size(ByteSpan data) {
  // An error reading the container passes through. A file with no av01 primary item, or whose
  // sequence header cannot be read, is not refused here and is left for libavif to judge.
  auto item = read_primary_coded_image(data, fourcc("av01"));
  if (!item) return fail(item.error());
  if (!*item) return {};
  const auto frame = av1_frame_size((*item)->data);
  if (!frame) return {};
  const std::uint32_t width = (*item)->declared_width, height = (*item)->declared_height;
  // A reduced still picture must match exactly. Any other stream only needs a maximum that covers
  // the declaration: a maximum of 1920×1080 accepts a declared 1280×720 but refuses 2000×1080.
  const bool fits = frame->frames_have_max_size ? frame->max_width == width && frame->max_height == height
                                                : frame->max_width >= width && frame->max_height >= height;
  if (fits) return {};
  return fail(fmt::format("AVIFのフレームサイズ（{}×{}）が画像サイズの宣言（{}×{}）と一致しません", frame->max_width,
                          frame->max_height, width, height));
}

}  // namespace

Result<PixelImage> decode_avif_pixels(ByteSpan data) {
  std::unique_ptr<avifImage, ImageFree> image(avifImageCreateEmpty());
  if (!image) return libavif_failure(AVIF_RESULT_OUT_OF_MEMORY);
  {
    std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
    if (!decoder) return libavif_failure(AVIF_RESULT_OUT_OF_MEMORY);
    if (avifResult result = avifDecoderReadMemory(decoder.get(), image.get(), data.data(), data.size());
        result != AVIF_RESULT_OK) {
      return libavif_failure(result);
    }
  }
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  // Whatever the source depth, the conversion is asked for 8-bit RGBA.
  rgb.depth = 8;
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  avifRGBImageAllocatePixels(&rgb);
  // The deleter frees only the pixel buffer; rgb itself lives on the stack.
  std::unique_ptr<avifRGBImage, RgbPixelsFree> pixels_owner(&rgb);
  if (rgb.pixels == nullptr) return libavif_failure(AVIF_RESULT_OUT_OF_MEMORY);
  if (avifResult result = avifImageYUVToRGB(image.get(), &rgb); result != AVIF_RESULT_OK)
    return libavif_failure(result);
  // libavif's rowBytes may exceed width × 4, so the rows are copied one by one to drop any
  // padding; a width of 3 keeps 12 bytes a row.
  const std::size_t row = std::size_t{rgb.width} * 4;
  std::vector<std::uint8_t> samples(row * rgb.height);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    std::memcpy(&samples[y * row], rgb.pixels + std::size_t{y} * rgb.rowBytes, row);
  }
  return PixelImage{rgb.width, rgb.height, PixelLayout::rgba8, std::move(samples)};
}

void apply_orientation_ops(PixelImage& image, std::span<const OrientationOp> ops) {
  for (OrientationOp op : ops) {
    switch (op) {
      case OrientationOp::none: break;
      case OrientationOp::rotate_cw_90: rotate_cw_90(image); break;
      case OrientationOp::rotate_180: rotate_180(image); break;
      case OrientationOp::rotate_cw_270: rotate_cw_270(image); break;
      case OrientationOp::flip_left_right: flip_left_right(image); break;
      case OrientationOp::flip_top_bottom: flip_top_bottom(image); break;
    }
  }
}

// The checks run in this order, so a refused limit, orientation or frame size stops the work
// before any pixels are decoded.
Result<PixelImage> decode_avif(ByteSpan data) {
  if (auto limit = check_heif_pixel_limit(data); !limit) return fail(limit.error());
  auto ops = read_heif_orientation_ops(data);
  if (!ops) return fail(ops.error());
  if (Status frame = check_frame_fills_declared_size(data); !frame) return fail(frame.error());
  auto image = decode_avif_pixels(data);
  if (!image) return image;
  apply_orientation_ops(*image, *ops);
  return image;
}

}  // namespace tosvik
