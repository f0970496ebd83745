#pragma once
// Four-byte type codes of PNG chunks and RIFF chunks, compared as raw bytes.

#include <array>
#include <cstdint>

#include "support/bytes.hpp"

namespace tosvik {

using FourCC = std::array<std::uint8_t, 4>;

// The code spelled by a four-character literal, e.g. fourcc("IEND").
constexpr FourCC fourcc(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
          static_cast<std::uint8_t>(text[3])};
}

inline ByteSpan fourcc_bytes(const FourCC& code) { return ByteSpan(code); }

// True when `data` holds `code` at `offset`.
inline bool fourcc_at(ByteSpan data, std::uint64_t offset, const FourCC& code) {
  return bytes_equal_at(data, offset, code);
}

}  // namespace tosvik
