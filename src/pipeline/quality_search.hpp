#pragma once
// Finding the highest quality whose encoding fits a byte limit: a binary search over 1..100
// with the format's borrowing encoder, keeping only the best fitting encoding.

#include <cstdint>
#include <optional>
#include <utility>

#include "codecs/encoder_options.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr const char* no_quality_fits_message =
    "最低画質でもサイズ上限に収まりません。上限を増やすか画像寸法を小さくしてください";

// `encode_at(quality)` returns Result<Bytes>. Tries at most 7 qualities, starting at 50; a size
// equal to the limit fits. An encoder error ends the search with that error. Assumes larger
// files at higher qualities and returns the highest fitting quality among those tried.
template <class TrialEncoder>
Result<Bytes> search_quality(std::uint64_t byte_limit, TrialEncoder&& encode_at) {
  std::uint8_t lo = 1;
  std::uint8_t hi = 100;
  std::optional<Bytes> best;
  while (hi >= lo) {
    const auto mid = static_cast<std::uint8_t>(lo + (hi - lo) / 2);
    Result<Bytes> trial = encode_at(mid);
    if (!trial) return fail(std::move(trial).error());
    if (trial->size() > byte_limit) {
      if (mid == 1) break;
      hi = static_cast<std::uint8_t>(mid - 1);
    } else {
      best = std::move(*trial);
      lo = static_cast<std::uint8_t>(mid + 1);
    }
  }
  if (!best) return fail(no_quality_fits_message);
  return std::move(*best);
}

Result<Bytes> search_jpeg_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  const JpegOptions& options);

// Its trials are WebP images without their container; the caller's limit leaves room for it.
Result<Bytes> search_webp_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  bool lossless);

Result<Bytes> search_avif_quality(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint64_t byte_limit,
                                  std::uint8_t speed, std::optional<ByteSpan> exif);

}  // namespace tosvik
