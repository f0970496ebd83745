// EXIF written by the EXIF library (its own layout, with a thumbnail), patched and stripped by
// us, read back by the library.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "metadata/exif_patch.hpp"
#include "metadata/gps_strip.hpp"
#include "metadata/jpeg_app1.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace tosvik {
namespace {

using Fields = std::map<std::string, std::string>;

// Builds a segment in the library's own layout. The fields span IFD0, the Exif, Interoperability
// and GPS IFDs, plus a four-byte JPEG thumbnail that adds a thumbnail IFD. PixelXDimension is LONG
// and PixelYDimension is SHORT, so the patch meets both types. The result of wrapping is
// dereferenced unchecked.
Bytes library_made_segment(Exiv2::ByteOrder order) {
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Tosvik";
  data["Exif.Image.Orientation"] = std::uint16_t(8);
  data["Exif.Photo.PixelXDimension"] = std::uint32_t(4000);
  data["Exif.Photo.PixelYDimension"] = std::uint16_t(3000);
  data["Exif.Photo.ColorSpace"] = std::uint16_t(0xFFFF);
  data["Exif.Photo.UserComment"] = "charset=Ascii from the library";
  data["Exif.Iop.InteroperabilityIndex"] = "R03";
  data["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
  data["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  data["Exif.GPSInfo.GPSLatitude"] = "35/1 36/1 0/1";
  data["Exif.GPSInfo.GPSMapDatum"] = "WGS-84";
  const Exiv2::byte thumbnail[] = {0xFF, 0xD8, 0xFF, 0xD9};
  Exiv2::ExifThumb(data).setJpegThumbnail(thumbnail, sizeof thumbnail);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, data);
  return *build_exif_app1_segment(Bytes(blob.begin(), blob.end()));
}

// Decodes the TIFF data after the APP1 header with the library and flattens it into key and text
// pairs. Comparisons then ignore layout and offsets, and the map order ignores field order.
Fields fields_of(const Bytes& segment) {
  Exiv2::ExifData data;
  const ByteSpan tiff = ByteSpan(segment).subspan(kExifPayloadOffset);
  Exiv2::ExifParser::decode(data, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
  Fields fields;
  for (const Exiv2::Exifdatum& d : data) fields[d.key()] = d.toString();
  return fields;
}

// Drops a whole group of keys, such as one IFD's fields.
void erase_prefix(Fields& fields, const std::string& prefix) {
  std::erase_if(fields, [&](const auto& field) { return field.first.starts_with(prefix); });
}

class LibraryMadeExif : public ::testing::TestWithParam<Exiv2::ByteOrder> {};

// Everything the patch does not write must read back unchanged. Changing the width cuts the
// thumbnail link, so all thumbnail keys vanish. The ASSERT makes sure they existed, so their
// removal is really tested.
TEST_P(LibraryMadeExif, PatchedFieldsReadBack) {
  const Bytes source = library_made_segment(GetParam());
  const auto patched = patch_exif_segment(source, 800, 600, true, true);
  ASSERT_TRUE(patched) << patched.error().message;
  Fields expected = fields_of(source);
  ASSERT_TRUE(expected.count("Exif.Thumbnail.JPEGInterchangeFormat"));
  expected["Exif.Photo.PixelXDimension"] = "800";
  expected["Exif.Photo.PixelYDimension"] = "600";
  expected["Exif.Image.Orientation"] = "1";
  expected["Exif.Photo.ColorSpace"] = "1";
  expected["Exif.Iop.InteroperabilityIndex"] = "R98";
  erase_prefix(expected, "Exif.Thumbnail.");
  EXPECT_EQ(fields_of(*patched), expected);
}

// Only the GPS IFD and its pointer in IFD0 go; the thumbnail and every other field survive.
TEST_P(LibraryMadeExif, StrippedSegmentLosesOnlyGps) {
  const Bytes source = library_made_segment(GetParam());
  const auto stripped = strip_exif_gps(source);
  ASSERT_TRUE(stripped) << stripped.error().message;
  Fields expected = fields_of(source);
  ASSERT_TRUE(expected.count("Exif.GPSInfo.GPSLatitude"));
  erase_prefix(expected, "Exif.GPSInfo.");
  expected.erase("Exif.Image.GPSTag");
  EXPECT_EQ(fields_of(*stripped), expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, LibraryMadeExif, ::testing::Values(Exiv2::littleEndian, Exiv2::bigEndian));

}  // namespace
}  // namespace tosvik
