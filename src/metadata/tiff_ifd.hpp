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

// The offset of entry `index` of the IFD at `ifd`.
inline std::uint64_t ifd_entry_offset(std::uint64_t ifd, std::uint64_t index) {
  return ifd + 2 + kIfdEntrySize * index;
}

// The size of an entry's value: its count times the size of one value of its type, the IFD type
// taken as the LONG it stands for; nothing for a type TIFF does not define.
inline std::optional<std::uint64_t> entry_value_size(const IfdEntry& entry) {
  if (entry.type == kTiffTypeIfd) return std::uint64_t{4} * entry.count;
  const auto unit = tiff_type_unit_size(entry.type);
  if (!unit) return std::nullopt;
  return *unit * entry.count;
}

// One IFD whose entry count and entries lie within the data: every walk over IFDs, of the EXIF
// data and of maker notes, reads them through this.
class IfdView {
 public:
  // What must lie within the data besides the entries: the 4-byte link to the next IFD, which
  // some makers' notes leave out.
  enum class Link : std::uint8_t { required, absent };

  // The IFD at `offset`, or nothing when its count, its entries or the link it must have do not
  // lie within the data.
  static std::optional<IfdView> at(ByteSpan data, std::uint64_t offset, Endian order, Link link = Link::required) {
    const auto count = load_u16(data, offset, order);
    if (!count) return std::nullopt;
    const std::uint64_t end = ifd_entry_offset(offset, *count) + (link == Link::required ? 4 : 0);
    if (end > data.size()) return std::nullopt;
    return IfdView(data, offset, *count, order);
  }

  std::uint64_t offset() const { return offset_; }
  std::uint16_t count() const { return count_; }
  // Where the entries end: the link's place, when there is one.
  std::uint64_t entries_end() const { return ifd_entry_offset(offset_, count_); }
  IfdEntry entry(std::uint64_t index) const {
    const std::uint64_t at = ifd_entry_offset(offset_, index);
    return IfdEntry{*load_u16(data_, at, order_), *load_u16(data_, at + 2, order_), *load_u32(data_, at + 4, order_),
                    at + 8};
  }
  // The offset held in the entry's value field.
  std::uint32_t value_of(const IfdEntry& entry) const { return *load_u32(data_, entry.value_field, order_); }

 private:
  IfdView(ByteSpan data, std::uint64_t offset, std::uint16_t count, Endian order)
      : data_(data), offset_(offset), count_(count), order_(order) {}

  ByteSpan data_;
  std::uint64_t offset_;
  std::uint16_t count_;
  Endian order_;
};

}  // namespace tosvik
