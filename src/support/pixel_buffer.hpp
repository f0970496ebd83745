#pragma once
// The one guarded allocation of decoded pixel buffers: the size is checked before anything is
// allocated, and a refused allocation is an error value, not an abort.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint64_t kMaxPixelBufferBytes = 536'870'912;  // 512 MiB

// Whether a buffer of width * height * bytes_per_pixel bytes would be granted, with the
// refusal alloc_pixel_buffer would give; nothing is allocated.
Status check_pixel_buffer_size(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel);

// Lets the kernel back the pages of a large buffer with huge pages, so that filling a fresh
// decode buffer takes a few faults instead of one per 4 KiB; smaller ranges are left alone.
void advise_huge_pages(void* data, std::size_t bytes);

// `count` value-initialised elements, in storage advised for huge pages before it is first
// written. Throws std::bad_alloc as std::vector does.
template <class T>
std::vector<T> large_zeroed_vector(std::size_t count) {
  std::vector<T> values;
  values.reserve(count);
  advise_huge_pages(values.data(), count * sizeof(T));
  values.resize(count);
  return values;
}

// A zero-filled buffer of width * height * bytes_per_pixel bytes.
Result<Bytes> alloc_pixel_buffer(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel);

}  // namespace tosvik
