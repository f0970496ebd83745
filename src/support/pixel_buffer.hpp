#pragma once
// The one guarded allocation of decoded pixel buffers: the size is checked before anything is
// allocated, and a refused allocation is an error value, not an abort.

#include <cstddef>
#include <cstdint>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint64_t kMaxPixelBufferBytes = 536'870'912;  // 512 MiB

// Whether a buffer of width * height * bytes_per_pixel bytes would be granted, with the
// refusal alloc_pixel_buffer would give; nothing is allocated.
Status check_pixel_buffer_size(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel);

// A zero-filled buffer of width * height * bytes_per_pixel bytes.
Result<Bytes> alloc_pixel_buffer(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel);

}  // namespace tosvik
