/*
 * Tests how exif_app1_from_container turns a file's EXIF into an APP1 segment, gives none, or
 * refuses with a reason. TiffBuilder helpers (tiff_with_exif, multi_page_tiff, small_exif) build
 * TIFF data that is either passed in as a TIFF file or embedded in a WebP or AVIF. Each result is
 * compared through fields_of, which reads a payload back into a map of IFD and tag to value bytes,
 * and through outcome_of, which sorts results into segment, none or refused. The TIFF cases run in
 * both byte orders. They check that a rebuild keeps the Exif, GPS and Interoperability groups and
 * only IFD0's photo fields, and that it refuses data over the size limit or damage in fields it
 * would carry.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include <webp/encode.h>

#include "metadata/exif_fields.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/real_images.hpp"
#include "metadata/tiff_builder.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {
namespace {

using test::long_entry;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

// Offset of the pixel strip in tiff_with_exif's files; every IFD and small value lies before it,
// and the UserComment and the extras' values follow the strip.
constexpr std::uint32_t kPixels = 2000;

// Byte length of a field's value: TIFF type 3 counts 2 bytes per item, 4 counts 4 and 5 counts 8,
// and any other type counts one byte per item, which holds for the ASCII, BYTE and UNDEFINED
// extras the tests pass.
std::uint32_t value_size(const TiffEntry& field) {
  switch (field.type) {
    case 3: return 2 * field.count;
    case 4: return 4 * field.count;
    case 5: return 8 * field.count;
    default: return field.count;
  }
}

// A TIFF file whose IFD0 describes its own strip of `pixel_bytes` bytes and also carries
// EXIF: Make and Orientation in IFD0, Exif, Interoperability and GPS IFDs, and a second page
// (a thumbnail in EXIF terms). The Exif IFD's UserComment holds `comment_bytes` bytes after the
// pixels; `extras` are more IFD0 fields, whose values beyond the value field are filled with "x"
// after the comment.
TiffBuilder tiff_with_exif(Endian endian, std::uint32_t pixel_bytes, std::uint32_t comment_bytes,
                           std::vector<TiffEntry> extras = {}) {
  // Extras' values start after the pixels and the comment; with 1000 pixel bytes and a 100-byte
  // comment that is 2000 + 1000 + 100 = 3100.
  const std::uint32_t extras_at = kPixels + pixel_bytes + comment_bytes;
  std::uint32_t end = extras_at;
  // `extras` is a copy, so this gives each value longer than 4 bytes its own consecutive slot: a
  // 12-byte ImageDescription lands at 3100 and the next long value at 3112. Values that fit the
  // 4-byte field keep what the caller wrote.
  for (TiffEntry& extra : extras) {
    if (value_size(extra) <= 4) continue;
    extra.value = end;
    end += value_size(extra);
  }
  // With all 27 extras of the carried/left-out test, IFD0 has 41 entries: 2 + 41 × 12 + 4 = 498
  // bytes, ending at 1598, before the strip at 2000.
  constexpr std::uint32_t kIfd0 = 1100;  // room for the extras before the pixels
  TiffBuilder b(endian, end, kIfd0);
  std::vector<TiffEntry> ifd0{
      long_entry(0x0100, 100),     long_entry(0x0101, 100),         short_entry(0x0102, 8),
      short_entry(0x0103, 1),      short_entry(0x0106, 1),          TiffEntry{0x010F, 2, 7, 400, {}},
      long_entry(0x0111, kPixels), short_entry(0x0112, 6),          short_entry(0x0115, 1),
      long_entry(0x0116, 100),     long_entry(0x0117, pixel_bytes), short_entry(0x011C, 1),
      long_entry(0x8769, 500),     long_entry(0x8825, 700)};
  ifd0.insert(ifd0.end(), extras.begin(), extras.end());
  // Entries of a TIFF IFD go in ascending tag order, and the extras are appended unsorted, so the
  // list is sorted before it is written.
  std::sort(ifd0.begin(), ifd0.end(), [](const TiffEntry& a, const TiffEntry& z) { return a.tag < z.tag; });
  // Fills every out-of-line extra value with 'x' in one pass, since the slots assigned above are
  // contiguous from extras_at to end.
  b.fill(extras_at, end - extras_at, 'x');
  // The last argument links IFD0 to the IFD at 800, the second page that a reader takes as the
  // thumbnail.
  b.ifd(kIfd0, ifd0, 800);
  // The Make value at 400, which the seven-byte ASCII entry in IFD0 points at.
  b.bytes(400, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0});
  // The IFD at 500, linked from IFD0, holds a rational at 600, the UserComment spanning
  // `comment_bytes` right after the strip, a LONG, and the entry that links the Interoperability
  // IFD at 650.
  b.ifd(500, {TiffEntry{0x829A, 5, 1, 600, {}}, TiffEntry{0x9286, 7, comment_bytes, kPixels + pixel_bytes, {}},
              long_entry(0xA002, 100), long_entry(0xA005, 650)});
  // The rational at 600 reads 1/250.
  b.put_u32(600, 1).put_u32(604, 250);
  b.ifd(650, {TiffEntry{0x0001, 2, 4, 0, {{'R', '9', '8', 0}}}});
  // The GPS IFD at 700: two inline values and a triple of rationals stored at 750.
  b.ifd(700, {TiffEntry{0x0000, 1, 4, 0, {{2, 3, 0, 0}}}, TiffEntry{0x0001, 2, 2, 0, {{'N', 0, 0, 0}}},
              TiffEntry{0x0002, 5, 3, 750, {}}});
  // The three rationals 35/1, 40/1 and 0/1, eight bytes each.
  b.put_u32(750, 35).put_u32(754, 1).put_u32(758, 40).put_u32(762, 1).put_u32(766, 0).put_u32(770, 1);
  // The second page: an inline SHORT, a rational at 900, and the offset 1000 and length 4 of the
  // four-byte stream written below.
  b.ifd(800,
        {short_entry(0x0103, 6), TiffEntry{0x011A, 5, 1, 900, {}}, long_entry(0x0201, 1000), long_entry(0x0202, 4)});
  // 72/1 at 900, and at 1000 a stream made of just the JPEG start and end markers.
  b.put_u32(900, 72).put_u32(904, 1).bytes(1000, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  b.fill(kPixels, pixel_bytes, 0x5A);
  // The UserComment begins with its eight-byte character code, "ASCII" padded with zeros, and 'c'
  // fills the rest, so `comment_bytes` must be at least 8; every caller passes 100 or more.
  b.bytes(kPixels + pixel_bytes, Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0})
      .fill(kPixels + pixel_bytes + 8, comment_bytes - 8, 'c');
  return b;
}

// Fields by IFD and tag, each with its value's bytes.
using Fields = std::map<std::pair<ExifIfd, std::uint16_t>, Bytes>;

// Reads with the thumbnail scope, so the second page's fields appear under ExifIfd::thumbnail.
// Unreadable data gives an empty map, which makes comparisons with expected fields fail visibly
// rather than abort.
Fields fields_of(ByteSpan tiff) {
  const auto read = read_exif_fields(tiff, ExifScope::with_thumbnail);
  if (!read) return {};
  Fields fields;
  for (const ExifField& field : read->fields)
    fields[{field.ifd, field.tag}] = Bytes(field.value.begin(), field.value.end());
  return fields;
}

// The segment a container gives; nothing when it has no EXIF or refuses it.
std::optional<Bytes> segment_of(ByteSpan file) { return exif_app1_from_container(file).value_or(std::nullopt); }

// What a container's EXIF comes to: a segment, none at all, or a refusal with its reason.
enum class Outcome { segment, none, refused };
// An error result is a refusal; a success holding no bytes means the file has no EXIF to carry.
Outcome outcome_of(const Result<std::optional<Bytes>>& exif) {
  if (!exif) return Outcome::refused;
  return *exif ? Outcome::segment : Outcome::none;
}

Fields in_group(const Fields& fields, ExifIfd ifd) {
  Fields out;
  for (const auto& [key, value] : fields) {
    if (key.first == ifd) out[key] = value;
  }
  return out;
}

// The bytes a SHORT value has in the order under test: 6 gives {6, 0} little-endian and {0, 6}
// big-endian.
Bytes u16_bytes(Endian endian, std::uint16_t value) {
  Bytes out;
  append_u16(out, value, endian);
  return out;
}

// Skips the APP1 header, so a segment's TIFF data can be read back with fields_of.
ByteSpan payload(const Bytes& segment) { return ByteSpan(segment).subspan(kExifPayloadOffset); }

class ExifFromTiff : public ::testing::TestWithParam<Endian> {};

// IFD0's own tags that the rebuilt data keep.
std::set<std::uint16_t> ifd0_tags(ByteSpan tiff) {
  // Collects IFD0 tags only; fields under other groups with the same tag number are left out.
  std::set<std::uint16_t> tags;
  for (const auto& [key, value] : in_group(fields_of(tiff), ExifIfd::ifd0)) tags.insert(key.second);
  return tags;
}

// A small file too: as it stands it would carry its pixels, its layout and its second page.
TEST_P(ExifFromTiff, FileOfAnySizeIsRebuiltWithItsPhotoMetadataOnly) {
  // With 1000 pixel bytes the whole file fits in one segment; with 100000 it does not. Both must
  // be rebuilt, and the size check below shows the strip is dropped either way.
  for (std::uint32_t pixel_bytes : {1000u, 100000u}) {
    SCOPED_TRACE(pixel_bytes);
    const TiffBuilder tiff = tiff_with_exif(GetParam(), pixel_bytes, 1000);
    const auto segment = segment_of(tiff.tiff());
    ASSERT_TRUE(segment);
    EXPECT_LT(segment->size(), 2000u);
    // The payload's first byte is the byte-order mark, so the rebuild keeps the source's order.
    EXPECT_EQ((*segment)[kExifPayloadOffset], GetParam() == Endian::little ? 'I' : 'M');

    const Fields source = fields_of(tiff.tiff());
    const Fields rebuilt = fields_of(payload(*segment));
    for (ExifIfd ifd : {ExifIfd::exif, ExifIfd::gps, ExifIfd::interop}) {
      EXPECT_EQ(in_group(rebuilt, ifd), in_group(source, ifd)) << static_cast<int>(ifd);
    }
    // These counts make sure the source really has these groups, so the equalities above cannot
    // pass on empty maps. The Exif IFD has four entries but three fields, since the
    // Interoperability link is not read as a field.
    EXPECT_EQ(in_group(source, ExifIfd::exif).size(), 3u);
    EXPECT_EQ(in_group(source, ExifIfd::gps).size(), 3u);
    EXPECT_EQ(in_group(source, ExifIfd::interop).size(), 1u);
    const Fields ifd0 = in_group(rebuilt, ExifIfd::ifd0);
    // Of IFD0 only Make and Orientation remain; size, strip, layout and link fields are gone.
    EXPECT_EQ(ifd0, (Fields{{{ExifIfd::ifd0, 0x010F}, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0}},
                            {{ExifIfd::ifd0, 0x0112}, u16_bytes(GetParam(), 6)}}));
    EXPECT_FALSE(in_group(source, ExifIfd::thumbnail).empty());
    EXPECT_TRUE(in_group(rebuilt, ExifIfd::thumbnail).empty());
  }
}

TEST_P(ExifFromTiff, FieldsAboutTheFilesOwnPixelsColourAndPagesAreLeftOut) {
  struct Case {
    const char* what;
    TiffEntry field;
    bool carried;
  };
  const Case cases[] = {
      {"NewSubfileType", long_entry(0x00FE, 2), false},
      {"FillOrder", short_entry(0x010A, 1), false},
      {"PageName", {0x011D, 2, 8, 0, {}}, false},
      {"PageNumber", {0x0129, 3, 2, 0, {{0, 0, 0, 4}}}, false},
      {"TransferFunction", {0x012D, 3, 768, 0, {}}, false},
      {"Predictor", short_entry(0x013D, 2), false},
      {"WhitePoint", {0x013E, 5, 2, 0, {}}, false},
      {"PrimaryChromaticities", {0x013F, 5, 6, 0, {}}, false},
      {"ColorMap", {0x0140, 3, 768, 0, {}}, false},
      {"ExtraSamples", short_entry(0x0152, 2), false},
      {"SampleFormat", short_entry(0x0153, 1), false},
      {"JPEGTables", {0x015B, 7, 64, 0, {}}, false},
      {"ReferenceBlackWhite", {0x0214, 5, 6, 0, {}}, false},
      {"InterColorProfile", {0x8773, 7, 512, 0, {}}, false},
      {"XMP", {0x02BC, 1, 300, 0, {}}, false},
      {"IPTC-NAA", {0x83BB, 7, 300, 0, {}}, false},
      {"Photoshop image resources", {0x8649, 1, 300, 0, {}}, false},
      {"ImageSourceData", {0x935C, 7, 256, 0, {}}, false},
      {"ImageDescription", {0x010E, 2, 12, 0, {}}, true},
      {"XResolution", {0x011A, 5, 1, 0, {}}, true},
      {"YResolution", {0x011B, 5, 1, 0, {}}, true},
      {"ResolutionUnit", short_entry(0x0128, 2), true},
      {"Software", {0x0131, 2, 8, 0, {}}, true},
      {"DateTime", {0x0132, 2, 20, 0, {}}, true},
      {"Artist", {0x013B, 2, 14, 0, {}}, true},
      {"HostComputer", {0x013C, 2, 6, 0, {}}, true},
      {"Copyright", {0x8298, 2, 10, 0, {}}, true},
  };
  // All cases go into one file, so a single rebuild checks every one of them.
  std::vector<TiffEntry> fields;
  for (const Case& c : cases) fields.push_back(c.field);
  for (std::uint32_t pixel_bytes : {1000u, 100000u}) {
    const TiffBuilder tiff = tiff_with_exif(GetParam(), pixel_bytes, 100, fields);
    const auto segment = segment_of(tiff.tiff());
    ASSERT_TRUE(segment);
    const std::set<std::uint16_t> source = ifd0_tags(tiff.tiff());
    const std::set<std::uint16_t> rebuilt = ifd0_tags(payload(*segment));
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} in a file of {} pixel bytes", c.what, pixel_bytes));
      // Guards that the extra was really written and read in the source, so a missing tag in the
      // rebuild is not vacuous.
      ASSERT_TRUE(source.count(c.field.tag));
      EXPECT_EQ(rebuilt.count(c.field.tag) == 1, c.carried);
    }
  }
}

// A file of `pages` pages chained from IFD0, each describing its own strip and its place among
// the pages; the page `artist_page` (counted from 1) also names an artist, and the last page
// links to `last_link`.
Bytes multi_page_tiff(Endian endian, std::uint16_t pages, std::uint16_t artist_page, std::uint32_t last_link = 0) {
  // Each page's IFD gets 200 bytes, and the strips start at 8 + 8 × 200 = 1608, after room for
  // eight IFDs, so at most eight pages fit. Page 3's IFD is at 408 and its 16-byte strip at 1608 +
  // 32 = 1640.
  constexpr std::uint32_t kIfdSpacing = 200;
  constexpr std::uint32_t kStrips = 8 + 8 * kIfdSpacing;
  TiffBuilder b(endian, kStrips + 16u * pages);
  for (std::uint16_t page = 1; page <= pages; ++page) {
    const std::uint32_t at = 8 + (page - 1u) * kIfdSpacing;
    // PageNumber is two SHORTs, the zero-based page and the page total, written in the file's byte
    // order: page 2 of 4 is {1, 0, 4, 0} little-endian and {0, 1, 0, 4} big-endian.
    const std::array<std::uint8_t, 4> page_number =
        endian == Endian::little ? std::array<std::uint8_t, 4>{std::uint8_t(page - 1), 0, std::uint8_t(pages), 0}
                                 : std::array<std::uint8_t, 4>{0, std::uint8_t(page - 1), 0, std::uint8_t(pages)};
    std::vector<TiffEntry> entries{long_entry(0x00FE, 2),
                                   long_entry(0x0100, 4),
                                   long_entry(0x0101, 4),
                                   short_entry(0x0102, 8),
                                   short_entry(0x0103, 1),
                                   short_entry(0x0106, 1),
                                   long_entry(0x0111, kStrips + 16u * (page - 1u)),
                                   short_entry(0x0115, 1),
                                   long_entry(0x0116, 4),
                                   long_entry(0x0117, 16),
                                   TiffEntry{0x0129, 3, 2, 0, page_number}};
    // "Ann" plus its terminator fills the four-byte value field, matching the bytes the carried
    // case expects.
    if (page == artist_page) entries.push_back(test::ascii4_entry(0x013B, "Ann"));
    // Pages chain to the next IFD; the last page links to `last_link`, which is 0 unless a case
    // sets it.
    b.ifd(at, entries, page < pages ? at + kIfdSpacing : last_link);
  }
  return b.tiff();
}

TEST_P(ExifFromTiff, LaterPagesAreNotThePicturesMetadata) {
  struct Case {
    const char* what;
    std::uint16_t pages;
    std::uint16_t artist_page;
    std::uint32_t last_link;
    bool carried;
  };
  // Only an artist on the first page is carried. The last two cases link the last page past the
  // data or back to the first IFD at 8, and the result must match the plain four-page case.
  const Case cases[] = {
      {"four pages without photo metadata", 4, 0, 0, false},
      {"two pages without photo metadata", 2, 0, 0, false},
      {"artist on the first of four pages", 4, 1, 0, true},
      {"artist on the second page only", 2, 2, 0, false},
      {"artist on the fourth page only", 4, 4, 0, false},
      {"artist on the first page, the last page linking past the end", 4, 1, 0xFFFFFF, true},
      {"artist on the first page, the last page linking back to it", 4, 1, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto exif = exif_app1_from_container(multi_page_tiff(GetParam(), c.pages, c.artist_page, c.last_link));
    // None of these files is refused; they give a segment or none.
    ASSERT_TRUE(exif) << exif.error().message;
    ASSERT_EQ(exif->has_value(), c.carried);
    if (c.carried) {
      // The rebuilt segment holds Artist alone; NewSubfileType, PageNumber and the layout fields
      // of the first page are dropped.
      EXPECT_EQ(fields_of(payload(**exif)), (Fields{{{ExifIfd::ifd0, 0x013B}, Bytes{'A', 'n', 'n', 0}}}));
    }
  }
}

TEST_P(ExifFromTiff, RebuildLargerThanASegmentIsRefusedForItsSize) {
  struct Case {
    const char* what;
    std::uint32_t comment_bytes;
    std::vector<TiffEntry> extras;
  };
  // Two ways to exceed the limit: a 70000-byte UserComment in the Exif IFD, or a 70000-byte
  // UNDEFINED extra in IFD0.
  const Case cases[] = {
      {"UserComment larger than a segment", 70000, {}},
      {"IFD0 field larger than a segment", 100, {{0xC000, 7, 70000, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The refusal is the same whether or not the file as it stands would have fit a segment.
    for (std::uint32_t pixel_bytes : {1000u, 100000u}) {
      const Bytes file = tiff_with_exif(GetParam(), pixel_bytes, c.comment_bytes, c.extras).tiff();
      const auto exif = exif_app1_from_container(file);
      ASSERT_FALSE(exif);
      EXPECT_EQ(exif.error().message, fmt::format(kExifOverLimit, kMaxExifPayload));
    }
  }
}

// A 5000-byte ImageDescription in a file too large to carry as it stands is still kept, byte for
// byte, by the rebuild.
TEST_P(ExifFromTiff, RebuildKeepsALargeFieldThatFits) {
  const TiffBuilder tiff = tiff_with_exif(GetParam(), 100000, 100, {TiffEntry{0x010E, 2, 5000, 0, {}}});
  const auto segment = segment_of(tiff.tiff());
  ASSERT_TRUE(segment);
  const Bytes description = fields_of(tiff.tiff()).at({ExifIfd::ifd0, 0x010E});
  EXPECT_EQ(description.size(), 5000u);
  EXPECT_EQ(fields_of(payload(*segment)).at({ExifIfd::ifd0, 0x010E}), description);
}

// A file with nothing an output would carry has no EXIF; one whose EXIF cannot be kept is refused.
TEST_P(ExifFromTiff, FileGivesItsSegmentNoneOrARefusal) {
  // IFD0 with only width, height and a third layout field: nothing a photo's metadata would carry.
  TiffBuilder layout_only(GetParam(), 200);
  layout_only.ifd(8, {long_entry(0x0100, 4), long_entry(0x0101, 4), short_entry(0x0103, 1)});
  // An Exif IFD that is linked but has zero entries.
  TiffBuilder empty_exif_ifd(GetParam(), 200);
  empty_exif_ifd.ifd(8, {long_entry(0x0100, 4), long_entry(0x0101, 4), long_entry(0x8769, 100)}).ifd(100, {});
  struct Case {
    const char* what;
    Bytes file;
    Outcome outcome;
  };
  // The last two cases give none, not a refusal: a TIFF header whose first IFD offset 0xFFFF lies
  // past its eight bytes, and data that is not TIFF at all.
  const Case cases[] = {
      {"small", tiff_with_exif(GetParam(), 1000, 100).tiff(), Outcome::segment},
      {"rebuilt", tiff_with_exif(GetParam(), 100000, 1000).tiff(), Outcome::segment},
      {"too large to rebuild", tiff_with_exif(GetParam(), 100000, 70000).tiff(), Outcome::refused},
      {"layout fields only", layout_only.tiff(), Outcome::none},
      {"an Exif IFD without fields", empty_exif_ifd.tiff(), Outcome::none},
      {"directory past the end", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, Outcome::none},
      {"not TIFF", Bytes(16, 'x'), Outcome::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_of(exif_app1_from_container(c.file)), c.outcome);
  }
}

// A field or IFD that cannot be read is refused when an output would carry it, so that it is
// never dropped unnoticed; damage to a field that stays behind anyway changes nothing.
TEST_P(ExifFromTiff, DamageRefusesOnlyWhatWouldBeCarried) {
  // Overwrites the Exif IFD's entry count with 0xFFFF, so its entries run past the data.
  TiffBuilder exif_ifd_cut = tiff_with_exif(GetParam(), 1000, 100);
  exif_ifd_cut.put_u16(500, 0xFFFF);
  TiffBuilder comment_past_end = tiff_with_exif(GetParam(), 1000, 100);
  // The Exif IFD's second entry, UserComment after the 0x829A entry, starts at 500 + 2 + 12 = 514,
  // so 518 is its count field; a count of 0x40000000 makes its value run far past the end.
  comment_past_end.put_u32(500 + 2 + 12 + 4, 0x40000000);
  // WhitePoint is never carried, so an unknown type 99 on it leaves the segment intact.
  const TiffBuilder white_point_of_no_type =
      tiff_with_exif(GetParam(), 1000, 100, {TiffEntry{0x013E, 99, 2, 0, {{0, 0, 0, 0}}}});
  struct Case {
    const char* what;
    const Bytes& file;
    std::optional<std::string> refusal;  // nothing: the segment is given
  };
  // The expected message comes from the reader itself, so the test follows its wording.
  const std::string reader_refusal = read_exif_fields(exif_ifd_cut.tiff(), ExifScope::first_picture).error().message;
  const Case cases[] = {
      {"Exif IFD running past the end", exif_ifd_cut.tiff(), reader_refusal},
      {"UserComment running past the end", comment_past_end.tiff(), "EXIFの項目 0x9286 を読めません"},
      {"WhitePoint of an unknown type", white_point_of_no_type.tiff(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto exif = exif_app1_from_container(c.file);
    if (c.refusal) {
      ASSERT_FALSE(exif);
      EXPECT_EQ(exif.error().message, *c.refusal);
    } else {
      ASSERT_TRUE(exif);
      EXPECT_TRUE(*exif);
    }
  }
}

// Runs every ExifFromTiff test in little- and big-endian order.
INSTANTIATE_TEST_SUITE_P(Orders, ExifFromTiff, ::testing::Values(Endian::little, Endian::big));

// A 40-byte big-endian TIFF with Make and Orientation, small enough to be taken as it stands.
Bytes small_exif() {
  TiffBuilder b(Endian::big, 40);
  b.ifd(8, {TiffEntry{0x010F, 2, 7, 30, {}}, short_entry(0x0112, 3)}).bytes(30, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0});
  return b.tiff();
}

// Prepends the six-byte "Exif\0\0" header, a form containers may store their EXIF in.
Bytes prefixed(const Bytes& tiff) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  append_bytes(out, tiff);
  return out;
}

// Encodes an 8×8 grey image (row stride 8 × 3 = 24, quality 80) with libwebp and writes it again
// with `exif` as its EXIF. Any failure gives empty bytes, which callers assert against.
Bytes webp_with_exif(const Bytes& exif) {
  std::vector<std::uint8_t> rgb(8 * 8 * 3, 0x80);
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), 8, 8, 24, 80, &encoded);
  Bytes webp(encoded, encoded + size);
  WebPFree(encoded);
  auto image = webp_image_chunks(std::move(webp));
  if (!image) return Bytes{};
  auto with_exif = write_webp_file(std::move(*image), 8, 8, false, {std::nullopt, ByteSpan(exif), std::nullopt});
  return with_exif ? *with_exif : Bytes{};
}

TEST(ExifFromContainer, WebpExifChunkWithOrWithoutPrefix) {
  const Bytes tiff = small_exif();
  // Bare and prefixed, the chunk yields the segment built from the bare TIFF, so the prefix is
  // removed.
  for (const Bytes& chunk : {tiff, prefixed(tiff)}) {
    const Bytes webp = webp_with_exif(chunk);
    ASSERT_FALSE(webp.empty());
    EXPECT_EQ(segment_of(webp), build_exif_app1_segment(tiff));
  }
  Bytes broken_riff = webp_with_exif(tiff);
  // Flipping the lowest bit of the RIFF size makes the file unreadable as a WebP, which gives none
  // rather than a refusal.
  broken_riff[4] ^= 1;  // RIFF size no longer matches
  EXPECT_EQ(outcome_of(exif_app1_from_container(broken_riff)), Outcome::none);
  EXPECT_EQ(outcome_of(exif_app1_from_container(webp_with_exif(Bytes{}))), Outcome::none);
}

// The same rule as for a TIFF or a HEIC: EXIF that is there but cannot be read or kept is refused
// with its reason, never taken for a file without EXIF.
TEST(ExifFromContainer, WebpExifThatCannotBeKeptIsRefused) {
  // A 70000-byte TIFF, too large to take as it stands, whose maker note IFD at 200 has an entry
  // with a value offset of 0x7FFFFFF0, far past the data, so the rebuild must refuse it.
  TiffBuilder note_outside(Endian::little, 70000);
  note_outside.ifd(8, {TiffEntry{0x010F, 2, 6, 100, {}}, long_entry(0x8769, 120)});
  note_outside.bytes(100, Bytes{'C', 'a', 'n', 'o', 'n', 0});
  note_outside.ifd(120, {TiffEntry{0x927C, 7, 30, 200, {}}});
  note_outside.ifd(200, {TiffEntry{0x0006, 2, 10, 0x7FFFFFF0, {}}});  // a value far past the data
  struct Case {
    const char* what;
    Bytes exif;
    std::string refusal;
  };
  const Case cases[] = {
      {"not TIFF data", Bytes{'n', 'o', 't', ' ', 'e', 'x', 'i', 'f'},
       read_exif_fields(Bytes{'n', 'o', 't', ' ', 'e', 'x', 'i', 'f'}, ExifScope::with_thumbnail).error().message},
      {"over 64 KiB, its maker note pointing outside the data", note_outside.tiff(),
       "メーカーノートが自身の外を指しています"},
      {"over 64 KiB when written anew", tiff_with_exif(Endian::big, 1000, 70000).tiff(),
       fmt::format(kExifOverLimit, kMaxExifPayload)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto exif = exif_app1_from_container(webp_with_exif(c.exif));
    ASSERT_FALSE(exif);
    EXPECT_EQ(exif.error().message, c.refusal);
  }
}

// 2000 + (65527 − 2000 − 100) + 100 = 65527 bytes, and the ASSERT confirms that this size is
// embedded unchanged.
TEST(ExifFromContainer, EmbeddedExifUpTo65527BytesIsTakenAsItStands) {
  for (Endian endian : {Endian::little, Endian::big}) {
    const TiffBuilder largest = tiff_with_exif(endian, 65527 - kPixels - 100, 100);
    ASSERT_EQ(largest.tiff().size(), 65527u);
    EXPECT_EQ(segment_of(webp_with_exif(largest.tiff())), build_exif_app1_segment(largest.tiff()));

    // One byte more forces a rebuild, which drops the strip and leaves under 4000 bytes.
    const TiffBuilder one_more = tiff_with_exif(endian, 65528 - kPixels - 100, 100);
    const auto rebuilt = segment_of(webp_with_exif(one_more.tiff()));
    ASSERT_TRUE(rebuilt);
    EXPECT_LT(rebuilt->size(), 4000u);  // the strip is no longer referenced, so it is not carried
    Bytes resolution;
    // Unlike a TIFF file, embedded EXIF keeps its second IFD in the rebuild: the 72/1 rational
    // placed at 900 reads back under the thumbnail group.
    append_u32(resolution, 72, endian), append_u32(resolution, 1, endian);
    EXPECT_EQ(fields_of(payload(*rebuilt)).at({ExifIfd::thumbnail, 0x011A}), resolution);
  }
}

TEST(ExifFromContainer, AvifExifItemAfterItsHeaderOffset) {
  const Bytes tiff = small_exif();
  // Bare and prefixed, the AVIF item gives the segment of the bare TIFF; an AVIF without an EXIF
  // item gives none.
  for (const Bytes& item : {tiff, prefixed(tiff)}) {
    const Bytes avif = test::encode_test_avif(16, 16, &item);
    ASSERT_FALSE(avif.empty());
    EXPECT_EQ(segment_of(avif), build_exif_app1_segment(tiff));
  }
  EXPECT_EQ(outcome_of(exif_app1_from_container(test::encode_test_avif(16, 16))), Outcome::none);
}

TEST(ExifFromContainer, InputWithoutReadableExifGivesNone) {
  TiffBuilder no_fields(Endian::little, 64);
  no_fields.ifd(8, {});
  TiffBuilder broken(Endian::big, 64);
  // Setting IFD0's entry count to 0xFFFF makes IFD0 itself unreadable; this gives none, whereas
  // damage in an otherwise readable file is refused.
  broken.ifd(8, {TiffEntry{0x010F, 2, 1000, 40, {}}}).put_u16(8, 0xFFFF);
  const Bytes not_a_container(100, 0x42);
  for (const Bytes* file : {&no_fields.tiff(), &broken.tiff(), &not_a_container}) {
    EXPECT_EQ(outcome_of(exif_app1_from_container(*file)), Outcome::none);
  }
  EXPECT_EQ(outcome_of(exif_app1_from_container({})), Outcome::none);
}

}  // namespace
}  // namespace tosvik
