#pragma once
// Bounds-checked big- and little-endian reads and writes over byte buffers. Offsets and lengths
// are 64-bit and every sum is checked, so no read or write can step outside its buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tosvik {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

enum class Endian { little, big };

// The bytes of a text, borrowed.
inline ByteSpan text_as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// a + b, or nothing when the sum does not fit 64 bits.
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b);
// a * b, or nothing when the product does not fit 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);
// True when [offset, offset + length) lies within a buffer of `size` bytes.
bool range_fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length);
// The bytes [offset, offset + length) of `data`, or nothing when they do not lie within it.
std::optional<ByteSpan> slice(ByteSpan data, std::uint64_t offset, std::uint64_t length);
// True when `data` holds exactly `expected` at `offset`.
bool bytes_equal_at(ByteSpan data, std::uint64_t offset, ByteSpan expected);

// Loads at an absolute offset; nothing when the value does not lie within the buffer.
std::optional<std::uint8_t> load_u8(ByteSpan data, std::uint64_t offset);
std::optional<std::uint16_t> load_u16(ByteSpan data, std::uint64_t offset, Endian endian);
std::optional<std::uint32_t> load_u32(ByteSpan data, std::uint64_t offset, Endian endian);
std::optional<std::uint64_t> load_u64(ByteSpan data, std::uint64_t offset, Endian endian);
inline std::optional<std::uint16_t> load_u16be(ByteSpan d, std::uint64_t o) { return load_u16(d, o, Endian::big); }
inline std::optional<std::uint16_t> load_u16le(ByteSpan d, std::uint64_t o) { return load_u16(d, o, Endian::little); }
inline std::optional<std::uint32_t> load_u32be(ByteSpan d, std::uint64_t o) { return load_u32(d, o, Endian::big); }
inline std::optional<std::uint32_t> load_u32le(ByteSpan d, std::uint64_t o) { return load_u32(d, o, Endian::little); }
inline std::optional<std::uint64_t> load_u64be(ByteSpan d, std::uint64_t o) { return load_u64(d, o, Endian::big); }
inline std::optional<std::uint64_t> load_u64le(ByteSpan d, std::uint64_t o) { return load_u64(d, o, Endian::little); }

// Stores in place at an absolute offset; false (and nothing written) when out of range.
bool store_u8(MutableByteSpan data, std::uint64_t offset, std::uint8_t value);
bool store_u16(MutableByteSpan data, std::uint64_t offset, std::uint16_t value, Endian endian);
bool store_u32(MutableByteSpan data, std::uint64_t offset, std::uint32_t value, Endian endian);
bool store_u64(MutableByteSpan data, std::uint64_t offset, std::uint64_t value, Endian endian);

// Appends to a growing buffer.
void append_u8(Bytes& out, std::uint8_t value);
void append_u16(Bytes& out, std::uint16_t value, Endian endian);
void append_u32(Bytes& out, std::uint32_t value, Endian endian);
void append_u64(Bytes& out, std::uint64_t value, Endian endian);
inline void append_u16be(Bytes& o, std::uint16_t v) { append_u16(o, v, Endian::big); }
inline void append_u32be(Bytes& o, std::uint32_t v) { append_u32(o, v, Endian::big); }
inline void append_u64be(Bytes& o, std::uint64_t v) { append_u64(o, v, Endian::big); }
inline void append_u16le(Bytes& o, std::uint16_t v) { append_u16(o, v, Endian::little); }
inline void append_u32le(Bytes& o, std::uint32_t v) { append_u32(o, v, Endian::little); }
void append_bytes(Bytes& out, ByteSpan bytes);

// A sequential reader over borrowed bytes. A read that would pass the end fails, returns
// nothing and leaves the position where it was.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan data, Endian endian = Endian::big) : data_(data), endian_(endian) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  ByteSpan data() const { return data_; }

  // Moves to an absolute position; false when it lies past the end.
  bool seek(std::uint64_t position);
  bool skip(std::uint64_t count);
  std::optional<ByteSpan> take(std::uint64_t count);
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();

 private:
  ByteSpan data_;
  Endian endian_;
  std::uint64_t pos_ = 0;
};

}  // namespace tosvik
