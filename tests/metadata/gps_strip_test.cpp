/*
 * Tests strip_exif_gps, which takes an Exif segment and either returns it with its GPS pointer
 * entries deleted and the GPS IFDs and their out-of-line values zeroed, or fails with a message.
 * Inputs are built with TiffBuilder at fixed offsets. Most expected outputs come from a second
 * builder that never writes the GPS parts, so each check compares whole segments byte for byte.
 * The cases cover both byte orders, both pointer field types, pointers in IFD0 and in the Exif
 * IFD, and IFDs chained from GPS data. They also cover overlap refusal, the IFD visit limit, and
 * checks on field types, value ranges and segment headers.
 */
#include "metadata/gps_strip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::long_entry;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

// The offsets are chosen so the parts of typical_exif never touch: the one-entry Exif IFD spans
// 100..118.
constexpr std::uint32_t kExifIfd = 100;
// The four-entry GPS IFD spans 140..194 (2 + 4·12 + 4 bytes).
constexpr std::uint32_t kGpsIfd = 140;

// ASCII count 6 does not fit the 4-byte value field, so the value lives out of line at 200..206.
TiffEntry make_entry() { return {0x010F, 2, 6, 200, {}}; }
// One RATIONAL is 8 bytes, stored at 210..218.
TiffEntry exposure_entry() { return {0x829A, 5, 1, 210, {}}; }
TiffEntry orientation_entry() { return short_entry(0x0112, 6); }

// IFD0 (Make, Exif pointer, GPS pointer, Orientation), an Exif IFD with an out-of-line rational
// and a GPS IFD with rational latitude and longitude; `with_gps` leaves the GPS part out. The
// pointers have `link_type`: LONG, or the IFD type that some writers use.
TiffBuilder typical_exif(Endian endian, bool with_gps, std::uint16_t link_type = 4) {
  // 280 bytes give room for the last value, the longitude at 244, which ends at 268.
  TiffBuilder b(endian, 280);
  std::vector<TiffEntry> ifd0 = {make_entry(), TiffEntry{0x8769, link_type, 1, kExifIfd, {}}};
  if (with_gps) ifd0.push_back(TiffEntry{0x8825, link_type, 1, kGpsIfd, {}});
  ifd0.push_back(orientation_entry());
  // With four entries IFD0 takes 2 + 48 + 4 = 54 bytes (8..62) and its link sits at 58; with three
  // it ends at 50, and that gap is where the 12 zero bytes of the stripped result come from.
  b.ifd(8, ifd0);
  b.ifd(kExifIfd, {exposure_entry()});
  b.bytes(200, Bytes{'C', 'a', 'n', 'o', 'n', 0}).fill(210, 8, 0x11);
  if (with_gps) {
    // The version ID (four BYTEs) and latitude reference (two ASCII) fit inline; latitude and
    // longitude are three RATIONALs of 24 bytes each, at 220 and 244.
    b.ifd(kGpsIfd, {TiffEntry{0x0000, 1, 4, 0, {{2, 3, 0, 0}}}, TiffEntry{0x0001, 2, 2, 0, {{'N', 0, 0, 0}}},
                    TiffEntry{0x0002, 5, 3, 220, {}}, TiffEntry{0x0004, 5, 3, 244, {}}});
    // Marks both rational values, 220..268, so the comparison shows whether they were zeroed.
    b.fill(220, 48, 0x77);
  }
  return b;
}

// Runs the stripper on the builder's whole segment, header included.
Result<Bytes> strip(const TiffBuilder& b) { return strip_exif_gps(b.segment()); }

// ASSERT_FALSE returns only from this helper, so an unexpected success skips the message check
// while the calling test goes on.
void expect_failure(const Result<Bytes>& result, const std::string& message) {
  ASSERT_FALSE(result) << message;
  EXPECT_EQ(result.error().message, message);
}

// Each instance runs with one byte order and one pointer field type.
class GpsStripByteOrder : public ::testing::TestWithParam<std::tuple<Endian, std::uint16_t>> {};

TEST_P(GpsStripByteOrder, ZeroesTheGpsDataAndDeletesItsPointer) {
  const auto [endian, link_type] = GetParam();
  const auto stripped = strip(typical_exif(endian, true, link_type));
  ASSERT_TRUE(stripped) << stripped.error().message;
  // IFD0 one entry shorter with Orientation and the link moved down and 12 zero bytes after
  // them; the GPS IFD and its values all zero; everything else where it was.
  EXPECT_EQ(*stripped, typical_exif(endian, false, link_type).segment());
}

// Type 4 is LONG and 13 is the IFD type, so all four combinations go through the same expectation.
INSTANTIATE_TEST_SUITE_P(OrdersAndLinkTypes, GpsStripByteOrder,
                         ::testing::Combine(::testing::Values(Endian::little, Endian::big),
                                            ::testing::Values(std::uint16_t{4}, std::uint16_t{13})));

TEST(GpsStrip, SegmentWithoutGpsPointerComesBackUnchanged) {
  TiffBuilder b = typical_exif(Endian::little, false);
  // The GPS IFD has data but nothing points to it, so the walk never finds it and the segment
  // comes back byte for byte.
  b.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 3, 220, {}}}).fill(220, 24, 0x77);  // not pointed to
  const auto stripped = strip(b);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(*stripped, b.segment());
}

TEST(GpsStrip, TwoGpsPointersInOneIfdAreBothDeletedKeepingTheOrderOfTheRest) {
  // Each entry's value equals its tag, and the tags sit out of numerical order around the two
  // pointers, so any reordering of the kept entries would show.
  auto entry = [](std::uint16_t tag) { return short_entry(tag, tag); };
  TiffBuilder b(Endian::big, 200);
  b.ifd(8,
        {entry(1), entry(2), entry(3), long_entry(0x8825, 120), entry(4), long_entry(0x8825, 140), entry(5), entry(6)},
        0x01020304);
  // Each single-entry GPS IFD takes 18 bytes (120..138 and 140..158), and the expected segment
  // leaves both unwritten.
  b.ifd(120, {short_entry(0x0006, 1)});
  b.ifd(140, {short_entry(0x0006, 2)});
  b.put_u32(8 + 2 + 96, 0);  // IFD0's link: no thumbnail, so the walk stays in range

  const auto stripped = strip(b);
  ASSERT_TRUE(stripped) << stripped.error().message;
  TiffBuilder expected(Endian::big, 200);
  // Six entries end at 8 + 2 + 72 + 4 = 86 with a zero link; the rest of the old eight-entry IFD0,
  // up to 110, must come back as in an unwritten builder.
  expected.ifd(8, {entry(1), entry(2), entry(3), entry(4), entry(5), entry(6)});
  EXPECT_EQ(*stripped, expected.segment());
}

TEST(GpsStrip, GpsPointerWithoutIfdIsDeletedAndNothingZeroed) {
  TiffBuilder b(Endian::little, 64);
  // A GPS pointer of 0 is deleted without being followed, so the 0x55 bytes at 40..64 survive.
  b.ifd(8, {long_entry(0x8825, 0), orientation_entry()});
  b.fill(40, 24, 0x55);
  const auto stripped = strip(b);
  ASSERT_TRUE(stripped);
  TiffBuilder expected(Endian::little, 64);
  // The one remaining entry ends IFD0 at 26; the old second entry at 26..38 must match the
  // unwritten bytes.
  expected.ifd(8, {orientation_entry()}).fill(40, 24, 0x55);
  EXPECT_EQ(*stripped, expected.segment());
}

TEST(GpsStrip, GpsPointerInTheExifIfdIsDeletedThere) {
  TiffBuilder b(Endian::little, 120);
  b.ifd(8, {long_entry(0x8769, 30)});
  // The Exif IFD at 30 loses its GPS pointer, and the GPS IFD at 80..98 and its rational at
  // 100..108 are zeroed.
  b.ifd(30, {orientation_entry(), long_entry(0x8825, 80)});
  b.ifd(80, {TiffEntry{0x0002, 5, 1, 100, {}}}).fill(100, 8, 0x77);
  const auto stripped = strip(b);
  ASSERT_TRUE(stripped);
  TiffBuilder expected(Endian::little, 120);
  expected.ifd(8, {long_entry(0x8769, 30)}).ifd(30, {orientation_entry()});
  EXPECT_EQ(*stripped, expected.segment());
}

TEST(GpsStrip, IfdsLinkedFromGpsDataAreGpsDataTooAndPointersInsideAreValues) {
  TiffBuilder b(Endian::big, 160);
  b.ifd(8, {long_entry(0x8825, 40)});
  // In GPS data a pointer tag of any type is a value; an out-of-line one is GPS data as well.
  b.ifd(40, {TiffEntry{0x8769, 3, 1, 7, {}}, TiffEntry{0xA005, 4, 2, 120, {}}}, 80);
  b.ifd(80, {TiffEntry{0x0002, 5, 1, 130, {}}});
  b.fill(120, 8, 0x66).fill(130, 8, 0x67);
  const auto stripped = strip(b);
  ASSERT_TRUE(stripped) << stripped.error().message;
  TiffBuilder expected(Endian::big, 160);
  // Everything from 40 on is zeroed, and IFD0 keeps only its zero count and link.
  expected.ifd(8, {});
  EXPECT_EQ(*stripped, expected.segment());
}

TEST(GpsStrip, SharedGpsBytesAreRefusedAndNothingIsRemoved) {
  TiffBuilder shares_exif_value = typical_exif(Endian::little, true);
  // Three RATIONALs at 206 cover 206..230 and cross the exposure value at 210..218.
  shares_exif_value.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 3, 206, {}}});  // runs into the exposure value
  TiffBuilder shares_header = typical_exif(Endian::little, true);
  // Offset 0 puts the rational on the TIFF header.
  shares_header.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 1, 0, {}}});
  TiffBuilder shares_ifd0 = typical_exif(Endian::little, true);
  // 54..62 lies inside IFD0, which spans 8..62.
  shares_ifd0.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 1, 54, {}}});
  TiffBuilder shares_thumbnail_ifd = typical_exif(Endian::little, true);
  // Rewrites IFD0's link at 58 to a thumbnail IFD at 250..268, and the rational at 248..256 then
  // runs into it.
  shares_thumbnail_ifd.put_u32(8 + 2 + 48, 250).ifd(250, {short_entry(0x0103, 6)});
  shares_thumbnail_ifd.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 1, 248, {}}});
  // Every kind of overlap yields the same message instead of a stripped segment.
  for (const TiffBuilder* b : {&shares_exif_value, &shares_header, &shares_ifd0, &shares_thumbnail_ifd}) {
    expect_failure(strip(*b), "GPS領域が他のEXIF情報と重複しています");
  }
  // Adjacent ranges do not overlap.
  TiffBuilder adjacent = typical_exif(Endian::little, true);
  // 218..226 starts exactly where the exposure value ends.
  adjacent.ifd(kGpsIfd, {TiffEntry{0x0002, 5, 1, 218, {}}});
  EXPECT_TRUE(strip(adjacent));
}

// A chain of `count` IFDs through their links, the last one optionally linking back to itself.
TiffBuilder link_chain(std::size_t count) {
  // Each empty IFD is 6 bytes, a zero count and a link, so IFD k sits at 8 + 6k; the buffer ends
  // right after the last IFD, whose link is 0.
  TiffBuilder b(Endian::little, 8 + 6 * count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t at = static_cast<std::uint32_t>(8 + 6 * k);
    b.ifd(at, {}, k + 1 < count ? at + 6 : 0);
  }
  return b;
}

TEST(GpsStrip, AtMostThirtyTwoIfdsAreVisitedAndNoneTwice) {
  // Thirty-two IFDs walked from IFD0 pass, while a 33rd is reported with the same message as a
  // real loop.
  EXPECT_TRUE(strip(link_chain(32)));
  expect_failure(strip(link_chain(33)), "EXIF参照が循環しています");

  TiffBuilder self_linked_gps(Endian::big, 64);
  // A GPS IFD whose link points to itself is caught as a loop rather than walked again.
  self_linked_gps.ifd(8, {long_entry(0x8825, 30)}).ifd(30, {}, 30);
  expect_failure(strip(self_linked_gps), "EXIF参照が循環しています");
}

TEST(GpsStrip, EntriesAreCheckedInEveryIfd) {
  TiffBuilder type13_ifd0(Endian::little, 64);
  type13_ifd0.ifd(8, {TiffEntry{0x0112, 13, 1, 0, {}}});
  TiffBuilder type13_gps(Endian::little, 64);
  type13_gps.ifd(8, {long_entry(0x8825, 30)}).ifd(30, {TiffEntry{0x0001, 13, 1, 0, {}}});
  TiffBuilder type0(Endian::little, 64);
  type0.ifd(8, {TiffEntry{0x0112, 0, 1, 0, {}}});
  // Type 13 on an ordinary entry is refused both in IFD0 and in GPS data, and so is type 0; 13 is
  // accepted only on the pointer tags.
  expect_failure(strip(type13_ifd0), "未対応のEXIFフィールド型です");
  expect_failure(strip(type13_gps), "未対応のEXIFフィールド型です");
  expect_failure(strip(type0), "未対応のEXIFフィールド型です");

  TiffBuilder short_pointer(Endian::little, 64);
  short_pointer.ifd(8, {TiffEntry{0x8769, 3, 1, 30, {}}});
  TiffBuilder two_longs(Endian::little, 64);
  two_longs.ifd(8, {TiffEntry{0xA005, 4, 2, 40, {}}});
  TiffBuilder two_ifd_offsets(Endian::little, 64);
  two_ifd_offsets.ifd(8, {TiffEntry{0x8825, 13, 2, 40, {}}});
  TiffBuilder short_gps_pointer(Endian::little, 64);
  short_gps_pointer.ifd(8, {TiffEntry{0x8825, 3, 1, 30, {}}});
  // A pointer tag must hold one LONG or IFD value; a SHORT, a count of 2 on either type, or a
  // SHORT GPS pointer all fail with the pointer message.
  for (const TiffBuilder* b : {&short_pointer, &two_longs, &two_ifd_offsets, &short_gps_pointer}) {
    expect_failure(strip(*b), "EXIF IFDポインターが不正です");
  }
}

TEST(GpsStrip, ValuesBeyondTheDataAreRefused) {
  TiffBuilder gps_value(Endian::big, 64);
  // Three RATIONALs at 50 need 50..74 in 64 bytes, and five ASCII bytes at 60 need 60..65.
  gps_value.ifd(8, {long_entry(0x8825, 30)}).ifd(30, {TiffEntry{0x0002, 5, 3, 50, {}}});
  TiffBuilder other_value(Endian::big, 64);
  other_value.ifd(8, {TiffEntry{0x010F, 2, 5, 60, {}}});
  TiffBuilder huge_count(Endian::big, 64);
  // 0xFFFFFFFF DOUBLEs cannot fit. The Exif pointer with that count fails on range rather than
  // with the pointer message, whereas a count of 2 that fits gave the pointer message.
  huge_count.ifd(8, {TiffEntry{0x010F, 12, 0xFFFFFFFF, 0, {}}});
  TiffBuilder huge_pointer(Endian::big, 64);
  huge_pointer.ifd(8, {TiffEntry{0x8769, 4, 0xFFFFFFFF, 8, {}}});
  for (const TiffBuilder* b : {&gps_value, &other_value, &huge_count, &huge_pointer}) {
    expect_failure(strip(*b), "EXIFデータが途切れています");
  }
  TiffBuilder fits(Endian::big, 64);
  // 59 + 5 = 64 ends exactly at the end of the data, which is accepted.
  fits.ifd(8, {TiffEntry{0x010F, 2, 5, 59, {}}});
  EXPECT_TRUE(strip(fits));
}

TEST(GpsStrip, MalformedSegmentsFailWithTheirMessage) {
  auto tiff = [](std::string_view text) {
    // Wraps raw TIFF bytes into a segment. A string_view built from a plain literal stops at its
    // first NUL, so the cases that need bytes past a NUL pass an explicit length.
    return TiffBuilder::exif_segment(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  Bytes wrong_identifier = tiff("II*\0\x08\0\0\0");
  // After the 2-byte marker and 2-byte length, the six-byte identifier occupies indices 4..9, so
  // this changes its last byte.
  wrong_identifier[9] = 1;
  TiffBuilder ifd_past_end(Endian::little, 20, 19);
  TiffBuilder entries_past_end(Endian::little, 20, 18);
  // An empty IFD at 8 links to 99, where a two-byte count no longer fits in 100 bytes.
  TiffBuilder link_past_end(Endian::big, 100);
  link_past_end.ifd(8, {}, 99);
  const struct {
    Bytes segment;
    std::string message;
  } cases[] = {
      {Bytes{0xFF, 0xE1, 0, 7, 'E', 'x', 'i', 'f', 0}, "GPS削除対象のEXIFが不正です"},
      {wrong_identifier, "GPS削除対象のEXIFが不正です"},
      {tiff(""), "EXIF byte orderが不正です"},
      {tiff("MI*\0"), "EXIF byte orderが不正です"},
      {tiff("II*"), "EXIF範囲外参照"},
      {tiff(std::string_view("MM\0+\0\0\0\x08", 8)), "未対応のEXIF形式です"},
      {tiff(std::string_view("II*\0\x08\0\0", 7)), "EXIF範囲外参照"},
      {ifd_past_end.segment(), "EXIF範囲外参照"},
      {entries_past_end.segment(), "EXIF IFDが途切れています"},
      {link_past_end.segment(), "EXIF範囲外参照"},
  };
  // Calls strip_exif_gps directly, because the first cases are raw segments that no builder
  // produces.
  for (const auto& c : cases) {
    const auto stripped = strip_exif_gps(c.segment);
    ASSERT_FALSE(stripped) << c.message;
    EXPECT_EQ(stripped.error().message, c.message);
  }
}

}  // namespace
}  // namespace tosvik
