/*
 * Bounds-checked byte access in which every range test goes through range_fits, so no offset plus
 * length is ever added and overflowed. The free functions load, store and append integers of
 * either byte order, and ByteReader moves its position only after such a load has succeeded.
 */
#include "support/bytes.hpp"

#include <algorithm>

namespace tosvik {

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  // The compiler builtins report wraparound instead of producing a wrapped result.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

bool range_fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  // Subtracting instead of adding avoids overflow: with an offset of 2^64-1 and a length of 2,
  // offset+length would wrap to 1, but here the test fails.
  return offset <= size && length <= size - offset;
}

std::optional<ByteSpan> slice(ByteSpan data, std::uint64_t offset, std::uint64_t length) {
  if (!range_fits(data.size(), offset, length)) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

bool bytes_equal_at(ByteSpan data, std::uint64_t offset, ByteSpan expected) {
  const auto part = slice(data, offset, expected.size());
  // An empty expected matches at any offset up to and including data.size().
  return part && std::equal(part->begin(), part->end(), expected.begin());
}

namespace {

template <class T>
std::optional<T> load(ByteSpan data, std::uint64_t offset, Endian endian) {
  if (!range_fits(data.size(), offset, sizeof(T))) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Bytes are consumed most significant first, so for a big-endian value index runs forward and
    // for little-endian it runs backward. For the bytes 12 34, big-endian gives 0x1234 and
    // little-endian 0x3412.
    std::size_t index = endian == Endian::big ? i : sizeof(T) - 1 - i;
    value = static_cast<T>((value << 8) | data[static_cast<std::size_t>(offset) + index]);
  }
  return value;
}

template <class T>
bool store(MutableByteSpan data, std::uint64_t offset, T value, Endian endian) {
  if (!range_fits(data.size(), offset, sizeof(T))) return false;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Writes byte i from bits shift..shift+7: a big-endian u16 puts the high byte at offset and
    // the low byte at offset+1.
    std::size_t shift = 8 * (endian == Endian::big ? sizeof(T) - 1 - i : i);
    data[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> shift);
  }
  return true;
}

template <class T>
void append(Bytes& out, T value, Endian endian) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    std::size_t shift = 8 * (endian == Endian::big ? sizeof(T) - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

std::optional<std::uint8_t> load_u8(ByteSpan data, std::uint64_t offset) {
  // A single byte needs only offset < size, so no range_fits call is needed.
  if (offset >= data.size()) return std::nullopt;
  return data[static_cast<std::size_t>(offset)];
}
std::optional<std::uint16_t> load_u16(ByteSpan d, std::uint64_t o, Endian e) { return load<std::uint16_t>(d, o, e); }
std::optional<std::uint32_t> load_u32(ByteSpan d, std::uint64_t o, Endian e) { return load<std::uint32_t>(d, o, e); }
std::optional<std::uint64_t> load_u64(ByteSpan d, std::uint64_t o, Endian e) { return load<std::uint64_t>(d, o, e); }

bool store_u8(MutableByteSpan data, std::uint64_t offset, std::uint8_t value) {
  if (offset >= data.size()) return false;
  data[static_cast<std::size_t>(offset)] = value;
  return true;
}
bool store_u16(MutableByteSpan d, std::uint64_t o, std::uint16_t v, Endian e) { return store(d, o, v, e); }
bool store_u32(MutableByteSpan d, std::uint64_t o, std::uint32_t v, Endian e) { return store(d, o, v, e); }
bool store_u64(MutableByteSpan d, std::uint64_t o, std::uint64_t v, Endian e) { return store(d, o, v, e); }

void append_u8(Bytes& out, std::uint8_t value) { out.push_back(value); }
void append_u16(Bytes& o, std::uint16_t v, Endian e) { append(o, v, e); }
void append_u32(Bytes& o, std::uint32_t v, Endian e) { append(o, v, e); }
void append_u64(Bytes& o, std::uint64_t v, Endian e) { append(o, v, e); }
void append_bytes(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool ByteReader::seek(std::uint64_t position) {
  // The end itself is a valid position, after which remaining() is 0.
  if (position > data_.size()) return false;
  pos_ = position;
  return true;
}

bool ByteReader::skip(std::uint64_t count) {
  // Counted from the current position, so skipping past the end fails and leaves pos_ unchanged.
  if (count > remaining()) return false;
  pos_ += count;
  return true;
}

std::optional<ByteSpan> ByteReader::take(std::uint64_t count) {
  // A zero count always succeeds, returning an empty span without moving the position.
  auto bytes = slice(data_, pos_, count);
  if (bytes) pos_ += count;
  return bytes;
}

std::optional<std::uint8_t> ByteReader::u8() {
  auto v = load_u8(data_, pos_);
  if (v) pos_ += 1;
  return v;
}
std::optional<std::uint16_t> ByteReader::u16() {
  auto v = load_u16(data_, pos_, endian_);
  if (v) pos_ += 2;
  return v;
}
std::optional<std::uint32_t> ByteReader::u32() {
  auto v = load_u32(data_, pos_, endian_);
  if (v) pos_ += 4;
  return v;
}
std::optional<std::uint64_t> ByteReader::u64() {
  auto v = load_u64(data_, pos_, endian_);
  if (v) pos_ += 8;
  return v;
}

}  // namespace tosvik
