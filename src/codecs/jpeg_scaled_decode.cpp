/*
 * Decodes JPEG input at a reduced libjpeg-turbo scale when a target long edge allows it, and falls
 * back to the general decoder at full size. select_jpeg_scaling_factor picks the factor;
 * decode_jpeg_with_turbojpeg applies it, checks the scaled size and decodes into an RGB buffer.
 * Warnings fail that path, so damaged data goes to the fallback, which accepts them.
 */
#include "codecs/jpeg_scaled_decode.hpp"

#include <algorithm>
#include <optional>

#include "codecs/image_decoder.hpp"
#include "support/pixel_buffer.hpp"

namespace tosvik {

JpegScalingFactor select_jpeg_scaling_factor(std::span<const JpegScalingFactor> factors, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t long_edge, bool scaled_wanted,
                                             std::uint32_t target) {
  const JpegScalingFactor full{1, 1};
  if (!scaled_wanted) return full;
  std::optional<JpegScalingFactor> best;
  std::uint64_t best_area = 0;
  for (const JpegScalingFactor& factor : factors) {
    // Factors with a non-positive part or above 1/1 are skipped, so the output is never enlarged.
    if (factor.num <= 0 || factor.denom <= 0 || factor.num > factor.denom) continue;
    // Example: with a long edge of 4000 and a target of 1000, 1/8 gives 500 and is skipped, while
    // 1/4 reaches exactly 1000 and qualifies.
    if (jpeg_scaled(long_edge, factor) < target) continue;
    // Each scaled side is below 2^32, so the product fits 64 bits.
    const std::uint64_t area = jpeg_scaled(width, factor) * jpeg_scaled(height, factor);
    // The strict comparison keeps the earlier factor when two give the same area.
    if (!best || area < best_area) {
      best = factor;
      best_area = area;
    }
  }
  return best.value_or(full);
}

Result<PixelImage> decode_jpeg_with_turbojpeg(ByteSpan data, bool allow_scaled_decode, std::uint32_t target_long_edge) {
  auto decompressor = TurboJpegDecompressor::init();
  if (!decompressor) return fail(decompressor.error());
  if (auto header = decompressor->decompress_header(data); !header) return fail(header.error());
  if (auto scans = decompressor->count_scans(data); !scans) return fail(scans.error());
  const std::uint32_t width = decompressor->width(), height = decompressor->height();
  // A target of 0 means no target, so the image is decoded at full size.
  const bool scaled_wanted = allow_scaled_decode && target_long_edge != 0;
  const auto factors = TurboJpegDecompressor::scaling_factors();
  decompressor->set_scaling_factor(
      select_jpeg_scaling_factor(factors, width, height, std::max(width, height), scaled_wanted, target_long_edge));
  const std::uint64_t scaled_width = decompressor->scaled_width(), scaled_height = decompressor->scaled_height();
  // The scaled size comes back as 64-bit values, so it is checked before narrowing.
  if (scaled_width > UINT32_MAX || scaled_height > UINT32_MAX) return fail("scaled JPEG size does not fit 32 bits");
  const auto out_width = static_cast<std::uint32_t>(scaled_width);
  const auto out_height = static_cast<std::uint32_t>(scaled_height);
  auto buffer = alloc_pixel_buffer(out_width, out_height, 3);
  if (!buffer) return fail(buffer.error());
  const std::size_t pitch = std::size_t{out_width} * 3;
  // false turns warnings into failure, which sends damaged input to the general decoder below.
  if (auto decoded = decompressor->decompress8(data, *buffer, pitch, JpegPixelFormat::rgb, false); !decoded) {
    return fail(decoded.error());
  }
  return PixelImage{out_width, out_height, PixelLayout::rgb8, std::move(*buffer)};
}

Result<PixelImage> decode_jpeg_input(ByteSpan data, bool allow_scaled_decode, std::uint32_t target_long_edge) {
  auto image = decode_jpeg_with_turbojpeg(data, allow_scaled_decode, target_long_edge);
  if (image) return image;
  // The libjpeg-turbo error is dropped; only this decoder's result is returned.
  return decode_image(data);
}

}  // namespace tosvik
