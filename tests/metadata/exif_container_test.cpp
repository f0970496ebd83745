#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>

#include <webp/encode.h>

#include "metadata/jpeg_app1.hpp"
#include "metadata/real_images.hpp"
#include "metadata/tiff_builder.hpp"
#include "metadata/webp_chunks.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace tosvik {
namespace {

using test::long_entry;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

constexpr std::uint32_t kPixels = 2000;

// A TIFF file whose IFD0 describes its own strip of `pixel_bytes` bytes and also carries
// EXIF: Make and Orientation in IFD0, Exif, Interoperability and GPS IFDs, and a thumbnail IFD.
// The Exif IFD's UserComment holds `comment_bytes` bytes after the pixels; `extra`, when it has
// a tag, is one more IFD0 field of `extra.count` bytes (type BYTE, UNDEFINED or ASCII) after
// the comment.
TiffBuilder tiff_with_exif(Endian endian, std::uint32_t pixel_bytes, std::uint32_t comment_bytes,
                           TiffEntry extra = {}) {
  const std::uint32_t extra_at = kPixels + pixel_bytes + comment_bytes;
  TiffBuilder b(endian, extra_at + (extra.tag != 0 ? extra.count : 0));
  std::vector<TiffEntry> ifd0{
      long_entry(0x0100, 100),     long_entry(0x0101, 100),         short_entry(0x0102, 8),
      short_entry(0x0103, 1),      short_entry(0x0106, 1),          TiffEntry{0x010F, 2, 7, 400, {}},
      long_entry(0x0111, kPixels), short_entry(0x0112, 6),          short_entry(0x0115, 1),
      long_entry(0x0116, 100),     long_entry(0x0117, pixel_bytes), short_entry(0x011C, 1),
      long_entry(0x8769, 500),     long_entry(0x8825, 700)};
  if (extra.tag != 0) {
    extra.value = extra_at;
    ifd0.push_back(extra);
    std::sort(ifd0.begin(), ifd0.end(), [](const TiffEntry& a, const TiffEntry& z) { return a.tag < z.tag; });
    b.fill(extra_at, extra.count, 'x');
  }
  b.ifd(8, ifd0, 800);
  b.bytes(400, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0});
  b.ifd(500, {TiffEntry{0x829A, 5, 1, 600, {}}, TiffEntry{0x9286, 7, comment_bytes, kPixels + pixel_bytes, {}},
              long_entry(0xA002, 100), long_entry(0xA005, 650)});
  b.put_u32(600, 1).put_u32(604, 250);
  b.ifd(650, {TiffEntry{0x0001, 2, 4, 0, {{'R', '9', '8', 0}}}});
  b.ifd(700, {TiffEntry{0x0000, 1, 4, 0, {{2, 3, 0, 0}}}, TiffEntry{0x0001, 2, 2, 0, {{'N', 0, 0, 0}}},
              TiffEntry{0x0002, 5, 3, 750, {}}});
  b.put_u32(750, 35).put_u32(754, 1).put_u32(758, 40).put_u32(762, 1).put_u32(766, 0).put_u32(770, 1);
  b.ifd(800,
        {short_entry(0x0103, 6), TiffEntry{0x011A, 5, 1, 900, {}}, long_entry(0x0201, 1000), long_entry(0x0202, 4)});
  b.put_u32(900, 72).put_u32(904, 1).bytes(1000, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  b.fill(kPixels, pixel_bytes, 0x5A);
  b.bytes(kPixels + pixel_bytes, Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0})
      .fill(kPixels + pixel_bytes + 8, comment_bytes - 8, 'c');
  return b;
}

using Fields = std::map<std::string, std::string>;

Fields fields_of(ByteSpan tiff) {
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
  Fields fields;
  for (const Exiv2::Exifdatum& d : data) fields[d.key()] = d.toString();
  return fields;
}

// The fields of one group; IFD pointers are left out, since a rebuild moves what they point to.
Fields in_group(const Fields& fields, std::string_view group) {
  Fields out;
  const std::string prefix = "Exif." + std::string(group) + ".";
  for (const auto& [key, value] : fields) {
    if (key.starts_with(prefix) && !key.ends_with("InteroperabilityTag") && !key.ends_with("ExifTag") &&
        !key.ends_with("GPSTag")) {
      out[key] = value;
    }
  }
  return out;
}

ByteSpan payload(const Bytes& segment) { return ByteSpan(segment).subspan(kExifPayloadOffset); }

class ExifFromTiff : public ::testing::TestWithParam<Endian> {};

TEST_P(ExifFromTiff, SmallFileIsTakenAsItStands) {
  const TiffBuilder tiff = tiff_with_exif(GetParam(), 1000, 100);
  const auto segment = exif_app1_from_container(tiff.tiff());
  ASSERT_TRUE(segment);
  EXPECT_EQ(*segment, build_exif_app1_segment(tiff.tiff()));
}

TEST_P(ExifFromTiff, DataOfExactly65527BytesAreNotRebuilt) {
  const TiffBuilder largest = tiff_with_exif(GetParam(), 65527 - kPixels - 100, 100);
  ASSERT_EQ(largest.tiff().size(), 65527u);
  EXPECT_EQ(exif_app1_from_container(largest.tiff()), build_exif_app1_segment(largest.tiff()));

  const TiffBuilder one_more = tiff_with_exif(GetParam(), 65528 - kPixels - 100, 100);
  const auto rebuilt = exif_app1_from_container(one_more.tiff());
  ASSERT_TRUE(rebuilt);
  EXPECT_LT(rebuilt->size(), 4000u);  // the strip is no longer referenced, so it is not carried
}

TEST_P(ExifFromTiff, LargeFileIsRebuiltWithoutItsLayoutFields) {
  const TiffBuilder tiff = tiff_with_exif(GetParam(), 100000, 1000);
  const auto segment = exif_app1_from_container(tiff.tiff());
  ASSERT_TRUE(segment);
  ASSERT_LE(segment->size(), kMaxExifPayload + kExifPayloadOffset);
  EXPECT_EQ((*segment)[kExifPayloadOffset], GetParam() == Endian::little ? 'I' : 'M');

  const Fields source = fields_of(tiff.tiff());
  const Fields rebuilt = fields_of(payload(*segment));
  for (std::string_view group : {"Photo", "GPSInfo", "Iop"}) {
    EXPECT_EQ(in_group(rebuilt, group), in_group(source, group)) << group;
  }
  EXPECT_EQ(in_group(source, "Photo").size(), 3u);
  EXPECT_EQ(in_group(source, "GPSInfo").size(), 3u);
  const Fields ifd0 = in_group(rebuilt, "Image");
  EXPECT_EQ(ifd0.at("Exif.Image.Make"), "Tosvik");
  EXPECT_EQ(ifd0.at("Exif.Image.Orientation"), "6");
  for (const char* layout :
       {"ImageWidth", "ImageLength", "BitsPerSample", "Compression", "PhotometricInterpretation", "StripOffsets",
        "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration"}) {
    EXPECT_FALSE(ifd0.count(std::string("Exif.Image.") + layout)) << layout;
  }
  const Fields thumbnail = in_group(rebuilt, "Thumbnail");
  EXPECT_FALSE(thumbnail.count("Exif.Thumbnail.JPEGInterchangeFormat"));
  EXPECT_FALSE(thumbnail.count("Exif.Thumbnail.Compression"));
}

TEST_P(ExifFromTiff, RebuildThatWouldLoseAnExifFieldGivesNothing) {
  // The UserComment alone is too large for a segment; the writer would drop it to make room.
  EXPECT_FALSE(exif_app1_from_container(tiff_with_exif(GetParam(), 100000, 70000).tiff()));
}

TEST_P(ExifFromTiff, RebuildThatWouldLoseAnyOtherFieldGivesNothing) {
  struct Case {
    const char* what;
    TiffEntry field;
  };
  const Case cases[] = {
      {"XMP packet in IFD0", {0x02BC, 1, 300, 0, {}}},
      {"IPTC data in IFD0", {0x83BB, 7, 300, 0, {}}},
      {"IFD0 field larger than a segment", {0xC000, 7, 70000, 0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(exif_app1_from_container(tiff_with_exif(GetParam(), 100000, 100, c.field).tiff()));
  }
}

TEST_P(ExifFromTiff, RebuildKeepsALargeFieldThatFits) {
  const TiffBuilder tiff = tiff_with_exif(GetParam(), 100000, 100, TiffEntry{0x010E, 2, 5000, 0, {}});
  const auto segment = exif_app1_from_container(tiff.tiff());
  ASSERT_TRUE(segment);
  const std::string description = fields_of(tiff.tiff()).at("Exif.Image.ImageDescription");
  EXPECT_GE(description.size(), 4999u);
  EXPECT_EQ(fields_of(payload(*segment)).at("Exif.Image.ImageDescription"), description);
}

TEST_P(ExifFromTiff, OneReadingTellsTheSegmentAndWhetherAnyFieldWouldBeCarried) {
  TiffBuilder layout_only(GetParam(), 200);
  layout_only.ifd(8, {long_entry(0x0100, 4), long_entry(0x0101, 4), short_entry(0x0103, 1)});
  struct Case {
    const char* what;
    Bytes file;
    bool carries_fields;
  };
  const Case cases[] = {
      {"small", tiff_with_exif(GetParam(), 1000, 100).tiff(), true},
      {"rebuilt", tiff_with_exif(GetParam(), 100000, 1000).tiff(), true},
      {"rebuild would lose a field", tiff_with_exif(GetParam(), 100000, 70000).tiff(), true},
      {"layout fields only", layout_only.tiff(), false},
      {"directory past the end", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, false},
      {"not TIFF", Bytes(16, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TiffFileExif exif = tiff_file_exif(c.file);
    EXPECT_EQ(exif.carries_fields, c.carries_fields);
    EXPECT_EQ(exif.segment, exif_app1_from_container(c.file));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ExifFromTiff, ::testing::Values(Endian::little, Endian::big));

Bytes small_exif() {
  TiffBuilder b(Endian::big, 40);
  b.ifd(8, {TiffEntry{0x010F, 2, 7, 30, {}}, short_entry(0x0112, 3)}).bytes(30, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0});
  return b.tiff();
}

Bytes prefixed(const Bytes& tiff) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  append_bytes(out, tiff);
  return out;
}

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
  for (const Bytes& chunk : {tiff, prefixed(tiff)}) {
    const Bytes webp = webp_with_exif(chunk);
    ASSERT_FALSE(webp.empty());
    EXPECT_EQ(exif_app1_from_container(webp), build_exif_app1_segment(tiff));
  }
  EXPECT_FALSE(exif_app1_from_container(webp_with_exif(Bytes{'n', 'o', 't', ' ', 'e', 'x', 'i', 'f'})));
  Bytes broken_riff = webp_with_exif(tiff);
  broken_riff[4] ^= 1;  // RIFF size no longer matches
  EXPECT_FALSE(exif_app1_from_container(broken_riff));
}

TEST(ExifFromContainer, AvifExifItemAfterItsHeaderOffset) {
  const Bytes tiff = small_exif();
  for (const Bytes& item : {tiff, prefixed(tiff)}) {
    const Bytes avif = test::encode_test_avif(16, 16, &item);
    ASSERT_FALSE(avif.empty());
    EXPECT_EQ(exif_app1_from_container(avif), build_exif_app1_segment(tiff));
  }
  EXPECT_FALSE(exif_app1_from_container(test::encode_test_avif(16, 16)));
}

TEST(ExifFromContainer, UnreadableInputGivesNothing) {
  TiffBuilder no_fields(Endian::little, 64);
  no_fields.ifd(8, {});
  TiffBuilder broken(Endian::big, 64);
  broken.ifd(8, {TiffEntry{0x010F, 2, 1000, 40, {}}}).put_u16(8, 0xFFFF);
  const Bytes not_a_container(100, 0x42);
  for (const Bytes* file : {&no_fields.tiff(), &broken.tiff(), &not_a_container}) {
    EXPECT_FALSE(exif_app1_from_container(*file));
  }
  EXPECT_FALSE(exif_app1_from_container({}));
}

}  // namespace
}  // namespace tosvik
