/*
 * Decodes a WebP into a PixelImage whose buffer is allocated first. WebPGetFeatures gives the size
 * and the alpha flag, allocate_samples reserves the samples, and libwebp decodes into that buffer
 * as external memory. The output layout follows the alpha flag. Each libwebp status becomes a
 * readable failure text.
 */
#include "codecs/webp_decoder.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include "codecs/decode_limits.hpp"

namespace tosvik {
namespace {

// libwebp reports numeric status codes only; these are its names for them.
std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoding failed: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP decoding failed: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP decoding failed: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP decoding failed: unsupported feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding failed: suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding failed: user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP decoding failed: not enough data";
  }
  // A status outside the listed codes is reported by its number.
  return fmt::format("WebP decoding failed: status {}", static_cast<int>(status));
}

}  // namespace

Result<PixelImage> decode_webp(ByteSpan data) {
  WebPDecoderConfig config;
  // A failed config initialisation is reported as an invalid parameter.
  if (!WebPInitDecoderConfig(&config)) return fail(webp_status_text(VP8_STATUS_INVALID_PARAM));
  if (VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
    return fail(webp_status_text(status));
  }
  // Non-positive sizes are refused before the cast to unsigned.
  if (config.input.width <= 0 || config.input.height <= 0) return fail(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  const bool alpha = config.input.has_alpha != 0;
  PixelImage image{static_cast<std::uint32_t>(config.input.width),
                   static_cast<std::uint32_t>(config.input.height),
                   alpha ? PixelLayout::rgba8 : PixelLayout::rgb8,
                   {}};
  auto samples = allocate_samples<std::uint8_t>(image.sample_count());
  if (!samples) return fail(samples.error());
  // Decode straight into our buffer, so libwebp allocates no output of its own.
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = samples->data();
  // Rows are packed: a width of 640 in RGBA gives a stride of 640 × 4 = 2560 bytes.
  config.output.u.RGBA.stride = static_cast<int>(std::size_t{image.width} * channel_count(image.layout));
  config.output.u.RGBA.size = samples->size();
  VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  // The decoder buffer is freed before the status is checked, so it is released on failure as well
  // as on success.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(webp_status_text(status));
  image.samples = std::move(*samples);
  return image;
}

}  // namespace tosvik
