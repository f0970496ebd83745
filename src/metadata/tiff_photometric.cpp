/*
 * Reads tag 262 from the first directory of a TIFF, choosing the classic or BigTIFF layout by the
 * version number after the byte-order mark. Every read is bounds-checked, and any read that falls
 * outside the data gives nothing. Only the first directory is searched, and a directory without
 * the tag also gives nothing.
 */
#include "metadata/tiff_photometric.hpp"

namespace tosvik {
namespace {

constexpr std::uint16_t kPhotometricTag = 262;

std::optional<std::uint16_t> probe_classic_tiff(ByteSpan data, Endian endian) {
  auto directory = load_u32(data, 4, endian);
  if (!directory) return std::nullopt;
  auto count = load_u16(data, *directory, endian);
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Classic entries are 12 bytes and follow a 2-byte count; the directory offset is 32-bit, so
    // this sum cannot overflow.
    const std::uint64_t entry = std::uint64_t{*directory} + 2 + 12 * i;
    auto tag = load_u16(data, entry, endian);
    if (!tag) return std::nullopt;
    // The first two bytes of the value field are read in file order, which is where a SHORT held
    // inline lies; the entry's type is not checked.
    if (*tag == kPhotometricTag) return load_u16(data, entry + 8, endian);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> probe_big_tiff(ByteSpan data, Endian endian) {
  // A BigTIFF header has offset size 8 and a zero at bytes 4 to 7, then the 8-byte offset of the
  // first directory at byte 8.
  if (load_u16(data, 4, endian) != 8 || load_u16(data, 6, endian) != 0 || data.size() < 16) return std::nullopt;
  auto directory = load_u64(data, 8, endian);
  if (!directory) return std::nullopt;
  auto count = load_u64(data, *directory, endian);
  if (!count) return std::nullopt;
  // BigTIFF entries follow an 8-byte count and are 20 bytes each: the tag at byte 0 and the value
  // field at byte 12.
  auto first_entry = checked_add(*directory, 8);
  if (!first_entry) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Entries that fit lie below the data's size, so neither sum below can overflow once
    // the previous entry fitted.
    const std::uint64_t entry = *first_entry + 20 * i;
    if (!range_fits(data.size(), entry, 20)) return std::nullopt;
    if (load_u16(data, entry, endian) == kPhotometricTag) return load_u16(data, entry + 12, endian);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> probe_tiff_photometric(ByteSpan data) {
  if (data.size() < 8 || data[0] != data[1]) return std::nullopt;
  Endian endian;
  if (data[0] == 'I') {
    endian = Endian::little;
  } else if (data[0] == 'M') {
    endian = Endian::big;
  } else {
    return std::nullopt;
  }
  // With at least 8 bytes present this load succeeds; version 42 means classic TIFF and 43 means
  // BigTIFF.
  switch (load_u16(data, 2, endian).value_or(0)) {
    case 42: return probe_classic_tiff(data, endian);
    case 43: return probe_big_tiff(data, endian);
    default: return std::nullopt;
  }
}

}  // namespace tosvik
