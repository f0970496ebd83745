/*
 * Tests probe_tiff_photometric. It reads the first directory of a classic TIFF or BigTIFF file and
 * returns the value of the first tag 262 entry, or nullopt. The helpers build minimal files of
 * SHORT entries in either byte order. cut and with_u16 then truncate the data or patch one field,
 * so each bound the reader checks is tried one byte on either side.
 */
#include "metadata/tiff_photometric.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tosvik {
namespace {

// One directory entry. Every entry built here is a SHORT with count 1, so `value` is its whole
// payload.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t value;
};

// A classic TIFF: header, then the first directory at `directory` with the given entries.
Bytes classic_tiff(Endian endian, const std::vector<TiffEntry>& entries, std::uint32_t directory = 8) {
  // Layout after the 8-byte header: zero fill up to `directory`, a u16 count, 12-byte entries,
  // then a zero next-directory offset. Each entry holds tag, type, count and a 4-byte value field
  // whose second half is zero. With the default offset 8, entry i starts at 10 + 12 * i, so the
  // second entry is at 22 and its value at 30.
  Bytes out = endian == Endian::little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
  append_u16(out, 42, endian);
  append_u32(out, directory, endian);
  out.resize(directory, 0);
  append_u16(out, static_cast<std::uint16_t>(entries.size()), endian);
  for (const auto& e : entries) {
    append_u16(out, e.tag, endian);
    append_u16(out, 3, endian);  // SHORT
    append_u32(out, 1, endian);
    append_u16(out, e.value, endian);
    append_u16(out, 0, endian);
  }
  append_u32(out, 0, endian);
  return out;
}

// BigTIFF: version 43, offset size 8 and a zero u16 come before a u64 directory offset. The count
// is u64, and each entry takes 20 bytes with an 8-byte value field. At the default offset 16,
// entry i starts at 24 + 20 * i, so the second entry is at 44 and its value at 56.
Bytes big_tiff(Endian endian, const std::vector<TiffEntry>& entries, std::uint64_t directory = 16) {
  Bytes out = endian == Endian::little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
  append_u16(out, 43, endian);
  append_u16(out, 8, endian);
  append_u16(out, 0, endian);
  append_u64(out, directory, endian);
  out.resize(directory, 0);
  append_u64(out, entries.size(), endian);
  for (const auto& e : entries) {
    append_u16(out, e.tag, endian);
    append_u16(out, 3, endian);
    append_u64(out, 1, endian);
    append_u16(out, e.value, endian);
    append_u16(out, 0, endian);
    append_u32(out, 0, endian);
  }
  append_u64(out, 0, endian);
  return out;
}

Bytes cut(Bytes data, std::size_t size) {
  data.resize(size);
  return data;
}

Bytes with_u16(Bytes data, std::size_t offset, std::uint16_t value, Endian endian) {
  store_u16(data, offset, value, endian);
  return data;
}

TEST(ProbeTiffPhotometric, ReadsClassicAndBigTiffInBothByteOrders) {
  const std::vector<TiffEntry> entries{{256, 10}, {257, 10}, {262, 5}, {277, 4}};
  for (Endian endian : {Endian::little, Endian::big}) {
    SCOPED_TRACE(endian == Endian::little ? "II" : "MM");
    EXPECT_EQ(probe_tiff_photometric(classic_tiff(endian, entries)), 5);
    // The directory sits at 100, so the reader has to follow the header's offset rather than
    // assume 8.
    EXPECT_EQ(probe_tiff_photometric(classic_tiff(endian, {{262, 2}}, 100)), 2);
    EXPECT_EQ(probe_tiff_photometric(big_tiff(endian, entries)), 5);
    EXPECT_EQ(probe_tiff_photometric(big_tiff(endian, {{262, 1}}, 40)), 1);
    // The first tag 262 counts.
    EXPECT_EQ(probe_tiff_photometric(classic_tiff(endian, {{262, 2}, {262, 5}})), 2);
    EXPECT_EQ(probe_tiff_photometric(big_tiff(endian, {{262, 2}, {262, 5}})), 2);
  }
}

TEST(ProbeTiffPhotometric, GivesNothingWhenTheDataDoesNotReachTheValue) {
  const Endian le = Endian::little;
  const Bytes classic = classic_tiff(le, {{256, 1}, {262, 5}});  // 262 entry at 22, value at 30
  const Bytes big = big_tiff(le, {{256, 1}, {262, 5}});          // 262 entry at 44, value at 56
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"seven bytes", Bytes{'I', 'I', 42, 0, 8, 0, 0}},
      {"byte orders differ", with_u16(classic, 0, 0x4d49, Endian::big)},  // "IM"
      {"unknown byte order", with_u16(classic, 0, 0x5858, le)},
      {"neither 42 nor 43", with_u16(classic, 2, 44, le)},
      {"no tag 262", classic_tiff(le, {{256, 1}, {257, 1}})},
      {"no entries", classic_tiff(le, {})},
      {"count cut off", cut(classic, 9)},
      {"entry tag cut off", cut(classic, 23)},
      {"value cut off", cut(classic, 31)},
      {"big: offset 4 not 8", with_u16(big, 4, 16, le)},
      {"big: offset 6 not 0", with_u16(big, 6, 1, le)},
      {"big: under 16 bytes", cut(big, 15)},
      {"big: count cut off", cut(big, 23)},
      {"big: entry cut off", cut(big, 63)},
      {"big: no tag 262", big_tiff(le, {{256, 1}})},
  };
  Bytes past_end = classic_tiff(le, {{262, 5}});
  // Offset 1000 lies far past the end of this 26-byte file.
  store_u32(past_end, 4, 1000, le);
  EXPECT_EQ(probe_tiff_photometric(past_end), std::nullopt) << "directory offset past the end";
  Bytes big_past_end = big;
  // Adding the 8-byte count to ~0 - 3 would wrap past 2^64, so the bound check has to hold without
  // overflowing.
  store_u64(big_past_end, 8, ~std::uint64_t{0} - 3, le);
  EXPECT_EQ(probe_tiff_photometric(big_past_end), std::nullopt) << "BigTIFF directory offset near 2^64";
  Bytes huge_count = big;
  // The count of 2^64 - 1 lets the walk run past the real entries. Overwriting tag 262 at 44 with
  // 999 leaves no match in the data, so the walk has to end at the data's end.
  store_u64(huge_count, 16, ~std::uint64_t{0}, le);
  store_u16(huge_count, 44, 999, le);
  EXPECT_EQ(probe_tiff_photometric(huge_count), std::nullopt) << "BigTIFF count beyond the data";
  for (const auto& c : cases) EXPECT_EQ(probe_tiff_photometric(c.data), std::nullopt) << c.name;
  // The cut-off cases just above the limits still read the value.
  EXPECT_EQ(probe_tiff_photometric(cut(classic, 32)), 5);
  EXPECT_EQ(probe_tiff_photometric(cut(big, 64)), 5);
}

TEST(ProbeTiffPhotometric, ClassicEntriesNeedOnlyTheirTagToBeExamined) {
  // The entry before 262 is cut after its tag; the walk goes on only while tags fit.
  Bytes data = classic_tiff(Endian::little, {{256, 1}, {262, 5}});
  // Twelve bytes keep the count and the first entry's tag (256) and nothing more.
  data.resize(12);
  EXPECT_EQ(probe_tiff_photometric(data), std::nullopt);
  // A count larger than the entries present: the walk stops at the data's end.
  Bytes more = classic_tiff(Endian::big, {{256, 1}, {262, 3}});
  // A big-endian count of 500 when only two entries follow.
  store_u16(more, 8, 500, Endian::big);
  EXPECT_EQ(probe_tiff_photometric(more), 3);
  // Replaces tag 262 at offset 22 with 300, so no entry in the data matches.
  store_u16(more, 22, 300, Endian::big);
  EXPECT_EQ(probe_tiff_photometric(more), std::nullopt);
}

}  // namespace
}  // namespace tosvik
