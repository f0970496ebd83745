/*
 * Checks patch_exif_segment, which rewrites pixel dimensions, orientation, colour space and the
 * Interoperability index in place in an APP1 EXIF segment. TiffBuilder lays out IFDs at chosen
 * offsets, and results are compared byte for byte against the same layout with only the expected
 * values written. The suites cover which IFDs are entered and which are not, the types and counts
 * an entry must have, when the thumbnail link is cut, and the bounds on directory depth. They also
 * cover the error message each malformed header or truncated directory produces.
 */
#include "metadata/exif_patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::ascii4_entry;
using test::long_entry;
using test::segment_offset;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

// Offsets of the IFDs within the TIFF data, not within the segment.
constexpr std::uint32_t kExifIfd = 100;
constexpr std::uint32_t kInteropIfd = 170;
constexpr std::uint32_t kThumbnailIfd = 200;

// IFD0 (width, height, orientation, Exif pointer, link to the thumbnail IFD), an Exif IFD with
// colour space and pixel dimensions, an Interoperability IFD and a thumbnail IFD. The Exif and
// Interoperability pointers have `link_type`: LONG, or the IFD type that some writers use.
TiffBuilder typical_exif(Endian endian, std::uint16_t link_type = 4) {
  // The 240 bytes hold all four IFDs: IFD0 ends at 62, the Exif IFD at 154, the Interoperability
  // IFD at 188 and the thumbnail IFD at 230.
  TiffBuilder b(endian, 240);
  // The third argument is IFD0's next-IFD link, stored right after its four entries at 8 + 2 + 48
  // = 58.
  b.ifd(8,
        {short_entry(0x0100, 640), long_entry(0x0101, 480), short_entry(0x0112, 6),
         TiffEntry{0x8769, link_type, 1, kExifIfd, {}}},
        kThumbnailIfd);
  // Width is LONG and height SHORT here, while IFD0 has them the other way round, so each write
  // must follow the entry's own type.
  b.ifd(kExifIfd, {short_entry(0xA001, 0xFFFF), long_entry(0xA002, 640), short_entry(0xA003, 480),
                   TiffEntry{0xA005, link_type, 1, kInteropIfd, {}}});
  // A four-byte ASCII value fits in the entry itself, so the index is patched inline.
  b.ifd(kInteropIfd, {ascii4_entry(0x0001, std::string_view("R03\0", 4))});
  // Width and orientation here would be patched if this IFD were visited; the expected bytes show
  // it never is.
  b.ifd(kThumbnailIfd, {short_entry(0x0100, 160), short_entry(0x0112, 6)});
  return b;
}

// Offsets in the segment of the value field of entry `index` of the IFD at `ifd`.
std::size_t value_at(std::size_t ifd, std::size_t index) { return segment_offset(ifd + 2 + 12 * index + 8); }
// Segment offset of the next-IFD link that follows `entries` entries.
std::size_t link_at(std::size_t ifd, std::size_t entries) { return segment_offset(ifd + 2 + 12 * entries); }

// Dereferences unchecked, so offsets must lie inside the segment.
std::uint32_t u32_at(const Bytes& s, std::size_t at, Endian e) { return *load_u32(s, at, e); }
std::uint16_t u16_at(const Bytes& s, std::size_t at, Endian e) { return *load_u16(s, at, e); }

// Every byte order with both pointer types: LONG (4) and the IFD type (13).
class ExifPatchByteOrder : public ::testing::TestWithParam<std::tuple<Endian, std::uint16_t>> {};

TEST_P(ExifPatchByteOrder, WritesEveryValueInItsOwnByteOrderAndNothingElse) {
  const auto [e, link_type] = GetParam();
  const Bytes source = typical_exif(e, link_type).segment();
  const auto patched = patch_exif_segment(source, 1024, 70, true, true);
  ASSERT_TRUE(patched) << patched.error().message;

  // The same data with just those values written, in this byte order; the unreachable thumbnail
  // IFD is left as it was.
  TiffBuilder expected = typical_exif(e, link_type);
  // IFD0 entries hold their values at 8 + 2 + 12 * i + 8, giving 18 for width, 30 for height and
  // 42 for orientation. The link at 58 is zeroed. The Exif IFD's colour space, width and height
  // sit at 110, 122 and 134.
  expected.put_u16(8 + 2 + 8, 1024).put_u32(8 + 14 + 8, 70).put_u16(8 + 26 + 8, 1).put_u32(8 + 2 + 48, 0);
  expected.put_u16(kExifIfd + 2 + 8, 1).put_u32(kExifIfd + 14 + 8, 1024).put_u16(kExifIfd + 26 + 8, 70);
  expected.bytes(kInteropIfd + 2 + 8, Bytes{'R', '9', '8', 0});
  EXPECT_EQ(*patched, expected.segment());
  // Guards against an expectation equal to the source, which would pass trivially.
  EXPECT_NE(*patched, source);
}

INSTANTIATE_TEST_SUITE_P(OrdersAndLinkTypes, ExifPatchByteOrder,
                         ::testing::Combine(::testing::Values(Endian::little, Endian::big),
                                            ::testing::Values(std::uint16_t{4}, std::uint16_t{13})));

// Zero width and height with both flags off change nothing, and the thumbnail link stays.
TEST(ExifPatch, NothingToChangeGivesAnUnchangedCopyWithTheThumbnailLink) {
  const Bytes source = typical_exif(Endian::little).segment();
  const auto patched = patch_exif_segment(source, 0, 0, false, false);
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, source);
}

// The four cases are reset only, width only, height only and nothing. The first two zero the link
// at 58, and the other two keep 200.
TEST(ExifPatch, ThumbnailLinkIsCutByWidthOrOrientationButNotByHeightAlone) {
  const Bytes source = typical_exif(Endian::big).segment();
  const struct {
    std::uint32_t width, height;
    bool reset;
    std::uint32_t link;
  } cases[] = {{0, 0, true, 0}, {10, 0, false, 0}, {0, 10, false, kThumbnailIfd}, {0, 0, false, kThumbnailIfd}};
  for (const auto& c : cases) {
    const auto patched = patch_exif_segment(source, c.width, c.height, c.reset, false);
    ASSERT_TRUE(patched);
    EXPECT_EQ(u32_at(*patched, link_at(8, 4), Endian::big), c.link) << c.width << "x" << c.height << " " << c.reset;
  }
}

// The value bytes 1, 2, 0xAB, 0xCD fill the whole inline field. For SHORT only the first two bytes
// may change; for LONG all four do.
TEST(ExifPatch, ShortFieldsTakeAtMost65535AndKeepTheirOtherTwoBytes) {
  for (const std::uint16_t type : {3, 4}) {
    TiffBuilder b(Endian::little, 64);
    TiffEntry x{0xA002, type, 1, 0, std::array<std::uint8_t, 4>{1, 2, 0xAB, 0xCD}};
    b.ifd(8, {x});
    const auto patched = patch_exif_segment(b.segment(), 70000, 0, false, false);
    if (type == 3) {
      ASSERT_FALSE(patched);
      EXPECT_EQ(patched.error().message, "out of range integral type conversion attempted");
      const auto fits = patch_exif_segment(b.segment(), 65535, 0, false, false);
      ASSERT_TRUE(fits);
      EXPECT_EQ(u16_at(*fits, value_at(8, 0), Endian::little), 65535);
      EXPECT_EQ((*fits)[value_at(8, 0) + 2], 0xAB);
      EXPECT_EQ((*fits)[value_at(8, 0) + 3], 0xCD);
    } else {
      ASSERT_TRUE(patched);
      EXPECT_EQ(u32_at(*patched, value_at(8, 0), Endian::little), 70000u);
    }
  }
}

// Orientation as SHORT with count 2, as RATIONAL, or as type 9 is refused only when the
// orientation is to be reset. Without the reset the entry stays zero, and there are no width or
// height tags for 100 to land on.
TEST(ExifPatch, FieldsOfAnotherTypeOrCountFailOnlyWhenTheyAreToBeWritten) {
  const TiffEntry faulty[] = {{0x0112, 3, 2, 0, {}}, {0x0112, 5, 1, 0, {}}, {0x0112, 9, 1, 0, {}}};
  for (const TiffEntry& entry : faulty) {
    TiffBuilder b(Endian::big, 64);
    b.ifd(8, {entry});
    const auto refused = patch_exif_segment(b.segment(), 100, 100, true, true);
    ASSERT_FALSE(refused) << entry.type;
    EXPECT_EQ(refused.error().message, "EXIF寸法・向きの型が不正です");
    const auto untouched = patch_exif_segment(b.segment(), 100, 100, false, true);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(u32_at(*untouched, value_at(8, 0), Endian::big), 0u);
  }
}

// A SHORT-typed Exif pointer is not followed, so the width at 40 stays 640 despite a requested
// 1000.
TEST(ExifPatch, ExifPointerOfAnotherTypeIsNotFollowed) {
  TiffBuilder b(Endian::little, 128);
  b.ifd(8, {TiffEntry{0x8769, 3, 1, 40, {}}});
  b.ifd(40, {long_entry(0xA002, 640)});
  const auto patched = patch_exif_segment(b.segment(), 1000, 0, false, false);
  ASSERT_TRUE(patched);
  EXPECT_EQ(u32_at(*patched, value_at(40, 0), Endian::little), 640u);
}

// The GPS IFD holds tags 0x0001 and 0x0100, the numbers the patch writes elsewhere. Entering it
// would corrupt them, so the segment must come back identical for both pointer types.
TEST(ExifPatch, GpsIfdIsNotEnteredWhateverTheTypeOfItsPointer) {
  for (const std::uint16_t link_type : {4, 13}) {
    TiffBuilder b(Endian::big, 128);
    b.ifd(8, {TiffEntry{0x8825, link_type, 1, 40, {}}});
    b.ifd(40, {ascii4_entry(0x0001, std::string_view("N\0\0\0", 4)), long_entry(0x0100, 7)});
    const auto patched = patch_exif_segment(b.segment(), 500, 0, false, true);
    ASSERT_TRUE(patched) << link_type;
    EXPECT_EQ(*patched, b.segment()) << link_type;
  }
}

// Tags are matched by number wherever found: width and orientation inside the Exif IFD are written
// just as in IFD0.
TEST(ExifPatch, TagsAreMatchedInEveryVisitedIfd) {
  TiffBuilder b(Endian::little, 128);
  b.ifd(8, {long_entry(0x8769, 40)});
  b.ifd(40, {long_entry(0x0100, 1), short_entry(0x0112, 8)});
  const auto patched = patch_exif_segment(b.segment(), 500, 0, true, false);
  ASSERT_TRUE(patched);
  EXPECT_EQ(u32_at(*patched, value_at(40, 0), Endian::little), 500u);
  EXPECT_EQ(u16_at(*patched, value_at(40, 1), Endian::little), 1);
}

// A chain of `count` IFDs, each pointing to the next through an Exif IFD pointer.
Bytes pointer_chain(std::size_t count) {
  // Each one-entry IFD takes 2 + 12 + 4 = 18 bytes, so IFD k starts at 8 + 18k; the last pointer
  // is 0.
  TiffBuilder b(Endian::little, 8 + 18 * count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t at = static_cast<std::uint32_t>(8 + 18 * k);
    b.ifd(at, {long_entry(0x8769, k + 1 < count ? at + 18 : 0)});
  }
  return b.segment();
}

// A chain of 16 IFDs passes, but 17 fails with the same message as a cycle. An IFD pointing at
// itself fails with that message too.
TEST(ExifPatch, AtMostSixteenIfdsAreVisitedAndNoneTwice) {
  EXPECT_TRUE(patch_exif_segment(pointer_chain(16), 1, 1, true, true));
  const auto too_many = patch_exif_segment(pointer_chain(17), 1, 1, true, true);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "EXIF IFD参照が循環しています");

  TiffBuilder back(Endian::big, 64);
  back.ifd(8, {long_entry(0x8769, 8)});
  const auto circular = patch_exif_segment(back.segment(), 0, 0, false, false);
  ASSERT_FALSE(circular);
  EXPECT_EQ(circular.error().message, "EXIF IFD参照が循環しています");
}

// IFD0's own 0x0001 entry keeps THM. In the IFD reached through 0xA005, the count-4 entry becomes
// R98, while the second 0x0001 entry, of count 3, keeps R03. Without the sRGB flag the segment is
// unchanged.
TEST(ExifPatch, InteroperabilityIndexBecomesR98OnlyForSrgbOutsideIfd0) {
  TiffBuilder b(Endian::little, 128);
  b.ifd(8, {ascii4_entry(0x0001, "THM\0"), long_entry(0xA005, 40)});
  b.ifd(40, {ascii4_entry(0x0001, std::string_view("R03\0", 4)), TiffEntry{0x0001, 2, 3, 0, {{'R', '0', '3', 0}}}});
  const Bytes source = b.segment();
  auto text_at = [](const Bytes& s, std::size_t at) { return std::string(s.begin() + at, s.begin() + at + 4); };

  const auto srgb = patch_exif_segment(source, 0, 0, false, true);
  ASSERT_TRUE(srgb);
  EXPECT_EQ(text_at(*srgb, value_at(8, 0)), std::string("THM\0", 4));
  EXPECT_EQ(text_at(*srgb, value_at(40, 0)), std::string("R98\0", 4));
  EXPECT_EQ(text_at(*srgb, value_at(40, 1)), std::string("R03\0", 4));

  const auto plain = patch_exif_segment(source, 0, 0, false, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, source);
}

TEST(ExifPatch, MalformedSegmentsFailWithTheirMessage) {
  auto tiff = [](std::string_view text) {
    return TiffBuilder::exif_segment(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Byte 7 of the segment is the last letter of the identifier, so the header no longer matches.
  Bytes wrong_identifier = tiff("II*\0\x08\0\0\0");
  wrong_identifier[7] = 'F';
  // The third argument sets the IFD0 offset. At 19 of 20 bytes the entry count cannot be read,
  // while at 18 the count fits but the IFD's link would not.
  TiffBuilder past_end(Endian::little, 20, 19);
  TiffBuilder at_end(Endian::little, 20, 18);
  // A count of 2 needs 8 + 2 + 24 + 4 = 38 bytes, more than the 30 present.
  TiffBuilder entries_past_end(Endian::big, 30);
  entries_past_end.put_u16(8, 2);
  TiffBuilder deep(Endian::big, 60);
  deep.ifd(8, {long_entry(0x8769, 200)});

  const struct {
    Bytes segment;
    std::string message;
  } cases[] = {
      {Bytes{0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0}, "EXIFヘッダーが不正です"},
      {wrong_identifier, "EXIFヘッダーが不正です"},
      {tiff(""), "EXIF byte orderが不正です"},
      {tiff("I"), "EXIF byte orderが不正です"},
      {tiff("IM*\0\x08\0\0\0"), "EXIF byte orderが不正です"},
      {tiff("XX*\0\x08\0\0\0"), "EXIF byte orderが不正です"},
      {tiff("II*"), "EXIF IFDが途切れています"},
      {tiff(std::string_view("II+\0\x08\0\0\0", 8)), "未対応のEXIF形式です"},
      {tiff(std::string_view("MM\0*\0\0\0", 7)), "EXIF IFDが途切れています"},
      {past_end.segment(), "EXIF IFDが途切れています"},
      {at_end.segment(), "EXIF IFD長が不正です"},
      {entries_past_end.segment(), "EXIF IFD長が不正です"},
      {deep.segment(), "EXIF IFDが途切れています"},
  };
  // Every case would write values if read, so each failure must come from parsing.
  for (const auto& c : cases) {
    const auto patched = patch_exif_segment(c.segment, 10, 10, true, true);
    ASSERT_FALSE(patched) << c.message;
    EXPECT_EQ(patched.error().message, c.message);
  }
}

// An IFD0 offset of 0 means there is no directory, and the segment is returned unchanged.
TEST(ExifPatch, EmptyIfd0OffsetLeavesNothingToPatch) {
  TiffBuilder b(Endian::little, 8, 0);
  const auto patched = patch_exif_segment(b.segment(), 10, 10, true, true);
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, b.segment());
}

}  // namespace
}  // namespace tosvik
