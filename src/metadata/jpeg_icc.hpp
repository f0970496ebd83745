#pragma once
// ICC profiles in JPEG files (APP2 "ICC_PROFILE" segments, read and written).

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Data bytes one APP2 segment can carry: the largest segment length minus its own two bytes
// and the 14-byte "ICC_PROFILE\0", sequence number, count header.
inline constexpr std::size_t max_jpeg_icc_chunk_data = 65519;
// The one-byte chunk count allows this many segments.
inline constexpr std::size_t max_jpeg_icc_chunks = 255;
// Largest ICC profile reassembled from a JPEG.
inline constexpr std::size_t max_embedded_metadata_size = 16 * 1024 * 1024;

// The ICC profile reassembled from the APP2 segments before the start of scan; nothing when
// the JPEG carries none.
Result<std::optional<Bytes>> read_jpeg_icc_profile(ByteSpan jpeg);

// The JPEG with `profile` written as APP2 segments right after SOI. Returns an unchanged copy
// when the input is not a JPEG, the profile is empty or it needs more than 255 segments.
Bytes insert_jpeg_icc_segments(ByteSpan jpeg, ByteSpan profile);

}  // namespace tosvik
