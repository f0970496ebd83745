#pragma once
// Reading a JPEG's header from a sequential byte stream: everything from SOI up to the end of
// the SOS segment (or an EOI), without touching the entropy-coded data, so a header can be
// inspected from a few kilobytes of a large file.

#include <cstdint>

#include "support/byte_stream.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Largest header read_jpeg_header returns.
inline constexpr std::uint64_t max_jpeg_header_size = 512ull * 1024 * 1024;

// The bytes from SOI up to and including the SOS segment, or up to an EOI marker. Reads no
// byte past that point. A stream failure (an early end included) is returned as it stands.
Result<Bytes> read_jpeg_header(ByteStream& stream);

}  // namespace tosvik
