#pragma once
// Hand-built TIFF-structured EXIF data for the metadata tests: IFDs and values are placed at the
// offsets a test chooses, so broken layouts are as easy to make as sound ones.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace tosvik::test {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // A count-1 SHORT goes into the first two bytes of the value field; anything else is written
  // as a 32-bit value (an offset or a LONG), unless `raw` gives the four bytes.
  std::uint32_t value = 0;
  std::optional<std::array<std::uint8_t, 4>> raw;
};

inline TiffEntry short_entry(std::uint16_t tag, std::uint16_t value) { return {tag, 3, 1, value, {}}; }
inline TiffEntry long_entry(std::uint16_t tag, std::uint32_t value) { return {tag, 4, 1, value, {}}; }
inline TiffEntry ascii4_entry(std::uint16_t tag, std::string_view four) {
  return {tag, 2, 4, 0,
          std::array<std::uint8_t, 4>{std::uint8_t(four[0]), std::uint8_t(four[1]), std::uint8_t(four[2]),
                                      std::uint8_t(four[3])}};
}

class TiffBuilder {
 public:
  TiffBuilder(Endian endian, std::size_t size, std::uint32_t ifd0 = 8) : endian_(endian), data_(size, 0) {
    data_[0] = data_[1] = endian == Endian::little ? 'I' : 'M';
    put_u16(2, 42);
    put_u32(4, ifd0);
  }

  TiffBuilder& ifd(std::uint64_t offset, const std::vector<TiffEntry>& entries, std::uint32_t next = 0) {
    put_u16(offset, static_cast<std::uint16_t>(entries.size()));
    std::uint64_t at = offset + 2;
    for (const TiffEntry& e : entries) {
      put_u16(at, e.tag);
      put_u16(at + 2, e.type);
      put_u32(at + 4, e.count);
      if (e.raw) {
        std::copy(e.raw->begin(), e.raw->end(), data_.begin() + static_cast<std::ptrdiff_t>(at + 8));
      } else if ((e.type == 3 || e.type == 8) && e.count == 1) {
        put_u16(at + 8, static_cast<std::uint16_t>(e.value));
      } else {
        put_u32(at + 8, e.value);
      }
      at += 12;
    }
    put_u32(at, next);
    return *this;
  }

  TiffBuilder& bytes(std::uint64_t offset, ByteSpan value) {
    std::copy(value.begin(), value.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
  }
  TiffBuilder& fill(std::uint64_t offset, std::size_t count, std::uint8_t value) {
    std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), count, value);
    return *this;
  }
  TiffBuilder& put_u16(std::uint64_t offset, std::uint16_t value) {
    store_u16(data_, offset, value, endian_);
    return *this;
  }
  TiffBuilder& put_u32(std::uint64_t offset, std::uint32_t value) {
    store_u32(data_, offset, value, endian_);
    return *this;
  }

  const Bytes& tiff() const { return data_; }
  Endian endian() const { return endian_; }

  // The data wrapped in an APP1 Exif segment (the length field wraps for oversized data; the
  // editors never read it).
  Bytes segment() const { return exif_segment(data_); }

  static Bytes exif_segment(ByteSpan tiff) {
    Bytes out = {0xFF, 0xE1};
    append_u16be(out, static_cast<std::uint16_t>(tiff.size() + 8));
    for (char c : std::string_view("Exif\0\0", 6)) out.push_back(static_cast<std::uint8_t>(c));
    append_bytes(out, tiff);
    return out;
  }

 private:
  Endian endian_;
  Bytes data_;
};

// Offsets in a segment of values at TIFF offset `tiff_offset`.
inline constexpr std::size_t segment_offset(std::size_t tiff_offset) { return tiff_offset + 10; }

}  // namespace tosvik::test
