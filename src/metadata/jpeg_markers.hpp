#pragma once
// JPEG marker codes shared by the segment readers and writers.

#include <cstdint>

namespace tosvik::jpeg_marker {

inline constexpr std::uint8_t prefix = 0xFF;
inline constexpr std::uint8_t soi = 0xD8;
inline constexpr std::uint8_t eoi = 0xD9;
inline constexpr std::uint8_t sos = 0xDA;
inline constexpr std::uint8_t app2 = 0xE2;
inline constexpr std::uint8_t tem = 0x01;

// RST0 to RST7, SOI and TEM carry no length field.
constexpr bool stands_alone(std::uint8_t marker) { return (marker >= 0xD0 && marker <= soi) || marker == tem; }

}  // namespace tosvik::jpeg_marker
