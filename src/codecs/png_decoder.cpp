#include "codecs/png_decoder.hpp"

#include <memory>

#include <spng.h>

#include "codecs/decode_limits.hpp"
#include "codecs/png_header.hpp"

namespace tosvik {
namespace {

struct Target {
  PixelLayout layout;
  int format;
};

// The layout the stored colour type and depth map to, and the libspng format that yields it.
Target target_for(const spng_ihdr& ihdr, bool has_trns) {
  const bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) return wide ? Target{PixelLayout::gray_alpha16, SPNG_FMT_GA16} : Target{PixelLayout::gray_alpha8, SPNG_FMT_GA8};
      return wide ? Target{PixelLayout::gray16, SPNG_FMT_PNG} : Target{PixelLayout::gray8, SPNG_FMT_G8};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:  // stored as wanted; the GA formats serve grey with a key only
      return Target{wide ? PixelLayout::gray_alpha16 : PixelLayout::gray_alpha8, SPNG_FMT_PNG};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) return wide ? Target{PixelLayout::rgba16, SPNG_FMT_RGBA16} : Target{PixelLayout::rgba8, SPNG_FMT_RGBA8};
      return wide ? Target{PixelLayout::rgb16, SPNG_FMT_PNG} : Target{PixelLayout::rgb8, SPNG_FMT_RGB8};
    case SPNG_COLOR_TYPE_INDEXED:
      return has_trns ? Target{PixelLayout::rgba8, SPNG_FMT_RGBA8} : Target{PixelLayout::rgb8, SPNG_FMT_RGB8};
    default:
      return wide ? Target{PixelLayout::rgba16, SPNG_FMT_RGBA16} : Target{PixelLayout::rgba8, SPNG_FMT_RGBA8};
  }
}

template <class T>
Result<PixelImage> decode_samples(spng_ctx* ctx, const spng_ihdr& ihdr, Target target, int flags) {
  std::size_t length = 0;
  if (int rc = spng_decoded_image_size(ctx, target.format, &length); rc != 0) return fail(spng_strerror(rc));
  auto samples = allocate_samples<T>(length / sizeof(T));
  if (!samples) return fail(samples.error());
  if (int rc = spng_decode_image(ctx, samples->data(), samples->size() * sizeof(T), target.format, flags);
      rc != 0) {
    return fail(spng_strerror(rc));
  }
  return PixelImage{ihdr.width, ihdr.height, target.layout, std::move(*samples)};
}

}  // namespace

Result<PixelImage> decode_png(ByteSpan data) {
  auto opened = open_png_decoder(data, kPngChunkMemoryLimit);
  if (!opened) return fail(opened.error());
  spng_ctx* ctx = opened->get();
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr); rc != 0) return fail(spng_strerror(rc));
  spng_trns trns{};
  const int trns_rc = spng_get_trns(ctx, &trns);
  if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return fail(spng_strerror(trns_rc));
  const bool has_trns = trns_rc == 0;
  const Target target = target_for(ihdr, has_trns);
  const int flags = has_trns ? SPNG_DECODE_TRNS : 0;
  if (bytes_per_sample(target.layout) == 2) return decode_samples<std::uint16_t>(ctx, ihdr, target, flags);
  return decode_samples<std::uint8_t>(ctx, ihdr, target, flags);
}

}  // namespace tosvik
