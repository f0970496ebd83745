/*
 * Binds each format's encoder to the shared quality search. Each wrapper captures its pixels,
 * dimensions and options by reference in a lambda, and search_quality calls that lambda once per
 * trial quality. Only the quality changes between trials, and the search keeps the largest
 * encoding that still fits the byte limit.
 */
#include "pipeline/quality_search.hpp"

#include "codecs/avif_encoder.hpp"
#include "codecs/jpeg_encoder.hpp"
#include "codecs/webp_encoder.hpp"

namespace tosvik {

Result<Bytes> search_jpeg_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  const JpegOptions& options) {
  return search_quality(byte_limit, [&](std::uint8_t quality) {
    return encode_jpeg_from_slice(pixels, width, height, quality, options);
  });
}

Result<Bytes> search_webp_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  bool lossless) {
  return search_quality(byte_limit, [&](std::uint8_t quality) {
    return encode_webp_from_slice(pixels, width, height, quality, lossless);
  });
}

Result<Bytes> search_avif_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  std::uint8_t speed, std::optional<ByteSpan> exif) {
  return search_quality(byte_limit, [&](std::uint8_t quality) {
    return encode_avif_from_slice(pixels, width, height, quality, speed, exif);
  });
}

}  // namespace tosvik
