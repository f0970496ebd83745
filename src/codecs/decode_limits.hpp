#pragma once
// The decoders' common allocation limit: no decoded picture may need more than 512 MiB, and
// the size is checked before the samples are allocated. And the JPEG scan limit with its
// refusal, the one place that says how many scans a JPEG may have.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/pixel_buffer.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint64_t kMaxDecodedBytes = 536'870'912;

inline std::string decoded_size_limit_text(std::uint64_t bytes) {
  return fmt::format("Image needs {} bytes when decoded, more than the limit of {} bytes", bytes, kMaxDecodedBytes);
}

// Whether `count` samples of T stay within the limit; the refusal names the bytes they need.
template <class T>
Status check_sample_count(std::uint64_t count) {
  if (count <= kMaxDecodedBytes / sizeof(T)) return {};
  // The product may not fit 64 bits; report the count that was asked for.
  return fail(decoded_size_limit_text(count > UINT64_MAX / sizeof(T) ? UINT64_MAX : count * sizeof(T)));
}

// Every scan of a JPEG is a pass over the whole image, and a few bytes make one: a file of
// repeated tiny scans keeps a decoder busy for minutes. Real progressive files have a dozen
// or two. A file at the limit still takes a second or two at the largest size the memory
// budget admits. The limit judges both the count from the markers, before anything is
// allocated, and libjpeg's own count of the scans it starts, while it decodes.
inline constexpr std::size_t kMaxJpegScans = 100;
inline constexpr const char* kJpegScanLimitText = "JPEGのスキャン数が上限（100）を超えています";

constexpr bool jpeg_scans_within_limit(std::size_t scans) { return scans <= kMaxJpegScans; }

// An empty vector with room for `count` samples of T, whose pages are not touched until the
// samples are written, so a picture whose data ends early costs only what arrived; or an error
// when they would pass the limit or cannot be had.
template <class T>
Result<std::vector<T>> reserve_samples(std::uint64_t count) {
  if (Status fits = check_sample_count<T>(count); !fits) return fail(fits.error());
  try {
    std::vector<T> samples;
    samples.reserve(static_cast<std::size_t>(count));
    advise_huge_pages(samples.data(), static_cast<std::size_t>(count) * sizeof(T));
    return samples;
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("Out of memory allocating {} bytes for the decoded image", count * sizeof(T)));
  }
}

// `count` zeroed samples of T, or an error as reserve_samples gives it.
template <class T>
Result<std::vector<T>> allocate_samples(std::uint64_t count) {
  auto samples = reserve_samples<T>(count);
  if (samples) samples->resize(static_cast<std::size_t>(count));  // within the capacity: no allocation
  return samples;
}

}  // namespace tosvik
