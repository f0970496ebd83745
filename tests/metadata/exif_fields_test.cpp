// The bounded EXIF field reader and the writer of TIFF-structured data.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "metadata/exif_writer.hpp"
#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::long_entry;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

class ExifFields : public ::testing::TestWithParam<Endian> {};

// The written data, or nothing when the writer refused or had no field.
std::optional<Bytes> written_data(std::span<const ExifField> fields, Endian endian, std::size_t limit) {
  return write_exif_fields(fields, endian, limit).value_or(std::nullopt);
}

// IFD0 with Make and pointers to an Exif IFD (ExposureTime and a maker note) and a GPS IFD.
TiffBuilder camera_exif(Endian endian) {
  TiffBuilder b(endian, 400);
  b.ifd(8, {TiffEntry{0x010F, 2, 6, 100, {}}, long_entry(0x8769, 120), long_entry(0x8825, 300)});
  b.bytes(100, Bytes{'C', 'a', 'n', 'o', 'n', 0});
  b.ifd(120, {TiffEntry{0x829A, 5, 1, 160, {}}, TiffEntry{0x927C, 7, 60, 200, {}}});
  b.put_u32(160, 1).put_u32(164, 125);
  // A maker note whose directory points at its own string by an offset from the start of the data.
  b.ifd(200, {TiffEntry{0x0006, 2, 10, 240, {}}, long_entry(0x0008, 1234567)});
  b.bytes(240, Bytes{'I', 'M', 'G', ':', 'T', 'E', 'S', 'T', '1', 0});
  b.ifd(300, {TiffEntry{0x0001, 2, 2, 0, {{'N', 0, 0, 0}}}});
  return b;
}

// The links are LONG offsets, or of the IFD type some writers use for them.
TEST_P(ExifFields, ReadsEachIfdsFieldsWithoutTheLinksBetweenThem) {
  for (std::uint16_t link_type : {4, 13}) {
    SCOPED_TRACE(link_type);
    TiffBuilder source = camera_exif(GetParam());
    source.put_u16(8 + 2 + 12 + 2, link_type);
    const auto read = read_exif_fields(source.tiff(), ExifScope::first_picture);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->order, GetParam());
    std::vector<std::pair<ExifIfd, std::uint16_t>> found;
    for (const ExifField& field : read->fields) found.emplace_back(field.ifd, field.tag);
    const std::vector<std::pair<ExifIfd, std::uint16_t>> expected = {
        {ExifIfd::ifd0, 0x010F}, {ExifIfd::exif, 0x829A}, {ExifIfd::exif, 0x927C}, {ExifIfd::gps, 0x0001}};
    EXPECT_EQ(found, expected);
  }
}

// Written anew and read again, every field has its value, and the maker note still finds its
// string where its offset now points.
TEST_P(ExifFields, RewrittenFieldsReadBackWithTheMakerNoteMoved) {
  const Endian endian = GetParam();
  const TiffBuilder source = camera_exif(endian);
  const auto read = read_exif_fields(source.tiff(), ExifScope::first_picture);
  ASSERT_TRUE(read);
  const auto written = written_data(read->fields, endian, 65527);
  ASSERT_TRUE(written);
  const auto again = read_exif_fields(*written, ExifScope::first_picture);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(again->fields.size(), read->fields.size());
  for (std::size_t i = 0; i < read->fields.size(); ++i) {
    const ExifField& before = read->fields[i];
    const ExifField& after = again->fields[i];
    EXPECT_EQ(after.tag, before.tag);
    if (before.tag == 0x927C) continue;
    EXPECT_EQ(Bytes(after.value.begin(), after.value.end()), Bytes(before.value.begin(), before.value.end()));
  }
  const ExifField& note = again->fields[2];
  const std::uint32_t string_at = *load_u32(note.value, 2 + 8, endian);
  ASSERT_GE(string_at, note.value_offset);
  EXPECT_TRUE(bytes_equal_at(note.value, string_at - note.value_offset, text_as_bytes("IMG:TEST1")));
}

// A value past the note's count but within the data is carried with the note, which grows to
// hold it, and still reads the same.
TEST_P(ExifFields, MakerNoteValuePastItsCountIsCarriedWithIt) {
  const Endian endian = GetParam();
  TiffBuilder b = camera_exif(endian);
  b.put_u32(200 + 2 + 8, 380);  // the string's offset now lies after the note
  b.bytes(380, Bytes{'I', 'M', 'G', ':', 'T', 'E', 'S', 'T', '2', 0});
  const auto read = read_exif_fields(b.tiff(), ExifScope::first_picture);
  ASSERT_TRUE(read);
  const auto written = written_data(read->fields, endian, 65527);
  ASSERT_TRUE(written);
  const auto again = read_exif_fields(*written, ExifScope::first_picture);
  ASSERT_TRUE(again);
  const ExifField& note = again->fields[2];
  EXPECT_EQ(note.value.size(), 380u + 10 - 200);
  const std::uint32_t string_at = *load_u32(note.value, 2 + 8, endian);
  EXPECT_TRUE(bytes_equal_at(*written, string_at, text_as_bytes("IMG:TEST2")));
}

// Over the limit is a refusal that says so; no field at all is nothing to write, not a failure.
TEST_P(ExifFields, WriterRefusesOverTheLimitAndGivesNothingWithoutFields) {
  const TiffBuilder source = camera_exif(GetParam());
  const auto read = read_exif_fields(source.tiff(), ExifScope::first_picture);
  ASSERT_TRUE(read);
  const auto written = written_data(read->fields, GetParam(), 65527);
  ASSERT_TRUE(written);
  const auto at_limit = write_exif_fields(read->fields, GetParam(), written->size());
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, written);
  const auto over = write_exif_fields(read->fields, GetParam(), written->size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, fmt::format(kExifOverLimit, written->size() - 1));
  const auto nothing = write_exif_fields({}, GetParam(), 65527);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

// What TIFF asks of every directory written: entries sorted by tag, links included, and each
// value at an even offset.
TEST_P(ExifFields, WrittenDirectoriesAreSortedWithValuesAtEvenOffsets) {
  const Endian endian = GetParam();
  struct Case {
    const char* what;
    std::vector<TiffEntry> ifd0;
  };
  const Case cases[] = {
      // A real IFD0 can hold XPTitle and PrintIM after its links.
      {"IFD0 with fields after its links",
       {TiffEntry{0x010F, 2, 6, 100, {}}, long_entry(0x8769, 120), long_entry(0x8825, 300),
        TiffEntry{0x9C9B, 1, 6, 340, {}}, TiffEntry{0xC4A5, 7, 10, 350, {}}}},
      {"values of odd length before others",
       {TiffEntry{0x010E, 2, 7, 340, {}}, TiffEntry{0x010F, 2, 5, 350, {}}, TiffEntry{0x0110, 2, 9, 360, {}},
        long_entry(0x8769, 120), long_entry(0x8825, 300)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder source = camera_exif(endian);
    source.ifd(8, c.ifd0);
    const auto read = read_exif_fields(source.tiff(), ExifScope::first_picture);
    ASSERT_TRUE(read) << read.error().message;
    const auto written = written_data(read->fields, endian, 65527);
    ASSERT_TRUE(written);
    const std::uint32_t ifd0 = *load_u32(*written, 4, endian);
    const std::uint16_t count = *load_u16(*written, ifd0, endian);
    std::vector<std::uint16_t> tags;
    for (std::uint16_t i = 0; i < count; ++i) tags.push_back(*load_u16(*written, ifd0 + 2 + 12 * i, endian));
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    EXPECT_EQ(tags.size(), c.ifd0.size());
    const auto again = read_exif_fields(*written, ExifScope::first_picture);
    ASSERT_TRUE(again);
    for (const ExifField& field : again->fields) {
      if (field.value.size() <= 4) continue;
      EXPECT_EQ(field.value_offset % 2, 0u) << field.tag;
    }
  }
}

// Hostile directories end in an error or a field marked damaged, never a read outside the data.
TEST_P(ExifFields, HostileDirectoriesAreRefusedOrMarked) {
  struct Case {
    const char* what;
    std::uint64_t offset;  // where the camera EXIF is changed
    std::uint32_t value;   // written there as 32 bits, or as 16 when `short_value`
    bool short_value;
    const char* error;  // empty when the reading succeeds with a damaged field
  };
  const Case cases[] = {
      {"Exif IFD pointing back at IFD0", 8 + 2 + 12 + 8, 8, false, "EXIF参照が循環しています"},
      {"GPS IFD pointing at the Exif IFD", 8 + 2 + 24 + 8, 120, false, "EXIF参照が循環しています"},
      {"GPS IFD past the end", 8 + 2 + 24 + 8, 0xFFFFFF00, false, "EXIF IFDが途切れています"},
      {"Exif IFD entries past the end", 120, 0xFFFF, true, "EXIF IFDが途切れています"},
      {"Exif IFD pointer of type SHORT", 8 + 2 + 12 + 2, 3, true, "EXIF IFDポインターが不正です"},
      {"Exif IFD pointer of two values", 8 + 2 + 12 + 4, 2, false, "EXIF IFDポインターが不正です"},
      {"maker note count past the end", 120 + 2 + 12 + 4, 0x40000000, false, ""},
      {"ExposureTime offset past the end", 120 + 2 + 8, 0xFFFFFFF8, false, ""},
      {"field of type 99", 120 + 2 + 2, 99, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b = camera_exif(GetParam());
    if (c.short_value) {
      b.put_u16(c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      b.put_u32(c.offset, c.value);
    }
    const auto read = read_exif_fields(b.tiff(), ExifScope::with_thumbnail);
    if (*c.error != '\0') {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    const auto damaged =
        std::count_if(read->fields.begin(), read->fields.end(), [](const ExifField& field) { return field.damaged; });
    EXPECT_EQ(damaged, 1);
  }
}

// Only the thumbnail IFD is linked from IFD0; a link that leads nowhere readable, back to IFD0 or
// on through thousands of pages adds nothing and costs one IFD at most.
TEST_P(ExifFields, ThumbnailLinkIsFollowedOnceAndPassedOverWhenBroken) {
  struct Case {
    const char* what;
    std::uint32_t link;
    std::size_t thumbnail_fields;
  };
  const Case cases[] = {{"to a thumbnail IFD", 340, 1},
                        {"past the end", 0xFFFFFF00, 0},
                        {"back to IFD0", 8, 0},
                        {"to a page linking on", 360, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b = camera_exif(GetParam());
    b.put_u32(8 + 2 + 36, c.link);
    b.ifd(340, {short_entry(0x0128, 2)});
    b.ifd(360, {short_entry(0x0128, 3)}, 360);
    const auto read = read_exif_fields(b.tiff(), ExifScope::with_thumbnail);
    ASSERT_TRUE(read) << read.error().message;
    const auto thumbnail = std::count_if(read->fields.begin(), read->fields.end(),
                                         [](const ExifField& field) { return field.ifd == ExifIfd::thumbnail; });
    EXPECT_EQ(static_cast<std::size_t>(thumbnail), c.thumbnail_fields);
    const auto first_picture = read_exif_fields(b.tiff(), ExifScope::first_picture);
    ASSERT_TRUE(first_picture);
    EXPECT_EQ(first_picture->fields.size(), 4u);
  }
}

TEST_P(ExifFields, Ifd0FieldIsFoundDespiteDamageElsewhere) {
  TiffBuilder b = camera_exif(GetParam());
  b.put_u16(120, 0xFFFF);  // the Exif IFD runs past the end
  EXPECT_FALSE(read_exif_fields(b.tiff(), ExifScope::first_picture));
  const auto make = find_ifd0_field(b.tiff(), 0x010F);
  ASSERT_TRUE(make);
  EXPECT_EQ(Bytes(make->value.begin(), make->value.end()), (Bytes{'C', 'a', 'n', 'o', 'n', 0}));
  EXPECT_FALSE(find_ifd0_field(b.tiff(), 0x0112));
  EXPECT_TRUE(has_readable_ifd0(b.tiff()));
  EXPECT_FALSE(has_readable_ifd0(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Orders, ExifFields, ::testing::Values(Endian::little, Endian::big));

}  // namespace
}  // namespace tosvik
