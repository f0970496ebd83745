#pragma once
// Small readers for the TIFF-structured data inside an APP1 Exif segment, shared by the in-place
// EXIF editors. Every offset here is relative to the start of the TIFF data.

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// The TIFF data start right after the marker, the length field and the 6-byte identifier.
inline constexpr std::size_t kExifTiffOffset = 10;

inline constexpr std::uint16_t kTiffTypeByte = 1;
inline constexpr std::uint16_t kTiffTypeShort = 3;
inline constexpr std::uint16_t kTiffTypeLong = 4;
inline constexpr std::uint16_t kTiffTypeAscii = 2;
inline constexpr std::uint16_t kTiffTypeUndefined = 7;
// The type some writers give offsets of other IFDs, beside TIFF 6.0's twelve.
inline constexpr std::uint16_t kTiffTypeIfd = 13;
inline constexpr std::uint64_t kIfdEntrySize = 12;

inline constexpr std::uint16_t kTagExifIfd = 0x8769;
inline constexpr std::uint16_t kTagGpsIfd = 0x8825;
inline constexpr std::uint16_t kTagInteropIfd = 0xA005;
inline constexpr std::uint16_t kTagOrientation = 0x0112;

inline bool is_ifd_pointer_tag(std::uint16_t tag) {
  return tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd;
}

// A link to another IFD is a LONG or of the IFD type, which has the same size and meaning.
inline bool is_ifd_link_type(std::uint16_t type) { return type == kTiffTypeLong || type == kTiffTypeIfd; }

// The size of one value of the twelve field types TIFF 6.0 defines; nothing for any other type.
inline std::optional<std::uint64_t> tiff_type_unit_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return std::nullopt;
  }
}

// The same, and 4 for the IFD type, where a field of that type may stand.
inline std::optional<std::uint64_t> ifd_field_unit_size(std::uint16_t type) {
  if (type == kTiffTypeIfd) return 4;
  return tiff_type_unit_size(type);
}

// The byte order that "II" or "MM" at the start announces; nothing for anything else.
inline std::optional<Endian> tiff_byte_order(ByteSpan tiff) {
  if (tiff.size() < 2 || tiff[0] != tiff[1]) return std::nullopt;
  if (tiff[0] == 'I') return Endian::little;
  if (tiff[0] == 'M') return Endian::big;
  return std::nullopt;
}

// One 12-byte directory entry; `value_field` is the offset of its 4-byte value field.
struct IfdEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint64_t value_field = 0;
};

// The entry at `offset`, or nothing when its 12 bytes do not lie within the data.
inline std::optional<IfdEntry> read_ifd_entry(ByteSpan tiff, std::uint64_t offset, Endian endian) {
  if (!range_fits(tiff.size(), offset, kIfdEntrySize)) return std::nullopt;
  return IfdEntry{*load_u16(tiff, offset, endian), *load_u16(tiff, offset + 2, endian),
                  *load_u32(tiff, offset + 4, endian), offset + 8};
}

// The offset of entry `index` of the IFD at `ifd`.
inline std::uint64_t ifd_entry_offset(std::uint64_t ifd, std::uint64_t index) {
  return ifd + 2 + kIfdEntrySize * index;
}

}  // namespace tosvik
