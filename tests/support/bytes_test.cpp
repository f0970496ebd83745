/*
 * Unit tests for the bounds-checked byte helpers: overflow-checked add and multiply, range checks,
 * matching at an offset, fixed-width loads and stores in either byte order, appends, and a
 * sequential reader. A case that does not fit is expected to give an empty result rather than a
 * wrapped value. A failing store must leave the buffer unchanged. A failing reader call must leave
 * the position where it was.
 */
#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tosvik {
namespace {

// Used as an offset or operand so that offset plus length would wrap around 64 bits.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

TEST(CheckedArithmetic, DetectsOverflow) {
  EXPECT_EQ(checked_add(1, 2), 3u);
  EXPECT_EQ(checked_add(max64, 0), max64);
  EXPECT_FALSE(checked_add(max64, 1));
  // 2^31 times 4 is 2^33, which is expected to fit because the result is a 64-bit value.
  EXPECT_EQ(checked_mul(1u << 31, 4), std::uint64_t{1} << 33);
  // max64 / 2 + 1 is 2^63, so doubling it gives 2^64, one past the largest value.
  EXPECT_FALSE(checked_mul(max64 / 2 + 1, 2));
}

TEST(RangeFits, EdgesAndHugeOffsets) {
  EXPECT_TRUE(range_fits(10, 0, 10));
  // An empty range that starts exactly at the size is accepted, but one starting at 11 is past the
  // end.
  EXPECT_TRUE(range_fits(10, 10, 0));
  EXPECT_FALSE(range_fits(10, 11, 0));
  EXPECT_FALSE(range_fits(10, 5, 6));
  EXPECT_FALSE(range_fits(10, max64, 2));  // offset + length would wrap
  EXPECT_FALSE(range_fits(10, 2, max64));
}

TEST(BytesEqualAt, MatchesOnlyWhollyInside) {
  const Bytes data = {'R', 'I', 'F', 'F', 1};
  const Bytes riff = {'R', 'I', 'F', 'F'};
  EXPECT_TRUE(bytes_equal_at(data, 0, riff));
  EXPECT_FALSE(bytes_equal_at(data, 1, riff));
  EXPECT_FALSE(bytes_equal_at(data, 2, riff));  // would run past the end
  EXPECT_FALSE(bytes_equal_at(data, max64, riff));
  // An empty pattern matches at offset 5, the very end of the five-byte buffer.
  EXPECT_TRUE(bytes_equal_at(data, 5, {}));
}

TEST(Loads, BothEndiansAndBounds) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(load_u16be(data, 0), 0x0102);
  EXPECT_EQ(load_u16le(data, 0), 0x0201);
  EXPECT_EQ(load_u32be(data, 4), 0x05060708u);
  EXPECT_EQ(load_u32le(data, 4), 0x08070605u);
  EXPECT_EQ(load_u64be(data, 0), 0x0102030405060708u);
  EXPECT_EQ(load_u64le(data, 0), 0x0807060504030201u);
  // Offset 5 leaves three bytes, one short of a 32-bit load.
  EXPECT_FALSE(load_u32be(data, 5));
  EXPECT_FALSE(load_u8(data, 8));
  EXPECT_FALSE(load_u16be(data, max64));
  // first(7) drops the last byte, so an eight-byte load from offset 0 no longer fits.
  EXPECT_FALSE(load_u64be(ByteSpan(data).first(7), 0));
}

TEST(Stores, WriteInPlaceOrNotAtAll) {
  Bytes data(6, 0);
  EXPECT_TRUE(store_u32(data, 2, 0xA1B2C3D4, Endian::big));
  EXPECT_EQ(data, (Bytes{0, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_TRUE(store_u16(data, 0, 0x1234, Endian::little));
  EXPECT_EQ(data[0], 0x34);
  EXPECT_EQ(data[1], 0x12);
  const Bytes before = data;
  // Offset 3 needs bytes 3 to 6 of a six-byte buffer, so it fails, and neither failure may write
  // anything.
  EXPECT_FALSE(store_u32(data, 3, 1, Endian::big));
  EXPECT_FALSE(store_u64(data, max64, 1, Endian::big));
  EXPECT_EQ(data, before);
}

TEST(Appends, ByteOrder) {
  Bytes out;
  append_u16be(out, 0x0102);
  append_u32le(out, 0x03040506);
  // The big-endian 64-bit form puts six zero bytes ahead of 07 08.
  append_u64be(out, 0x0708);
  append_bytes(out, Bytes{0xFF});
  EXPECT_EQ(out, (Bytes{1, 2, 6, 5, 4, 3, 0, 0, 0, 0, 0, 0, 7, 8, 0xFF}));
}

TEST(ByteReaderTest, SequentialReadsStopAtEndWithoutMoving) {
  const Bytes data = {0, 0, 0, 5, 'a', 'b', 0x10};
  ByteReader r(data);
  EXPECT_EQ(r.u32(), 5u);
  auto text = r.take(2);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)[1], 'b');
  // After 4 + 2 bytes the position is 6 and one byte remains, so the two-byte read fails without
  // moving.
  EXPECT_FALSE(r.u16());
  EXPECT_EQ(r.position(), 6u);
  EXPECT_EQ(r.u8(), 0x10);
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.skip(1));
  // Seeking to 4 inside the seven bytes works, but 8 lies past the end.
  EXPECT_TRUE(r.seek(4));
  EXPECT_FALSE(r.seek(8));
  ByteReader le(data, Endian::little);
  // The same leading bytes 00 00 00 05 read little-endian give 0x05000000.
  EXPECT_EQ(le.u32(), 0x05000000u);
}

}  // namespace
}  // namespace tosvik
