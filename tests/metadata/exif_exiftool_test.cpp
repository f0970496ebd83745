// The patched, the GPS-stripped and the rebuilt EXIF, carried by real JPEG files, read by
// exiftool: only the intended tags change, and data at absolute offsets (maker note, thumbnail)
// still read the same.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"
#include "metadata/exif_patch.hpp"
#include "metadata/exif_rebuild.hpp"
#include "metadata/gps_strip.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using test::long_entry;
using test::TiffBuilder;
using test::TiffEntry;

// Fills the RGB buffer with a repeating pattern of i × 7 truncated to a byte and compresses it
// with 4:2:0 subsampling at quality 90.
Bytes encode_jpeg(int width, int height) {
  Bytes rgb(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  return testing::compress_jpeg(rgb, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), TJPF_RGB,
                                TJSAMP_420, 90);
}

// True only when a shell can run exiftool and it exits with status 0.
bool exiftool_available() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// Every tag exiftool reads from the file, binary ones as base64, without the file-system and
// derived groups.
nlohmann::json exif_tags(const fs::path& path) {
  // -j gives JSON, -G1 prefixes each tag with its group, -a keeps duplicates and -n gives numbers
  // unconverted. at(0) is the object for the one file, and the skipped keys are those that differ
  // by path, tool version or derivation.
  const std::string json = testing::run_command("exiftool -j -G1 -a -n -b '" + path.string() + "'").output;
  const auto all = nlohmann::json::parse(json);
  nlohmann::json tags = nlohmann::json::object();
  for (const auto& [key, value] : all.at(0).items()) {
    if (key == "SourceFile" || key == "ExifTool:ExifToolVersion" || key.starts_with("System:") ||
        key.starts_with("Composite:")) {
      continue;
    }
    tags[key] = value;
  }
  return tags;
}

// erase returns the following iterator, which keeps the loop valid while it deletes.
void erase_group(nlohmann::json& tags, std::string_view group) {
  for (auto it = tags.begin(); it != tags.end();) {
    it = it.key().starts_with(group) ? tags.erase(it) : std::next(it);
  }
}

// A seed EXIF with a Canon-style maker note: an IFD whose string value lies at an absolute
// offset of the TIFF data, so moving anything would break it.
Bytes seed_segment(Endian endian) {
  // The maker note is an IFD at 120 whose ten-byte string lies at 160, an offset of the whole TIFF
  // data, with a LONG of 1234567 inline beside it.
  TiffBuilder b(endian, 200);
  b.ifd(8, {TiffEntry{0x010F, 2, 6, 100, {}}, long_entry(0x8769, 40)});
  b.ifd(40, {TiffEntry{0x927C, 7, 50, 120, {}}});
  b.bytes(100, Bytes{'C', 'a', 'n', 'o', 'n', 0});
  b.ifd(120, {TiffEntry{0x0006, 2, 10, 160, {}}, long_entry(0x0008, 1234567)});
  b.bytes(160, Bytes{'I', 'M', 'G', ':', 'T', 'E', 'S', 'T', '1', 0});
  return b.segment();
}

class ExifCheckedByExiftool : public ::testing::TestWithParam<Endian> {
 protected:
  void SetUp() override {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
    // The directory name includes the process id and the byte order, so concurrent runs do not
    // share files.
    dir_ = fs::temp_directory_path() /
           ("tosvik_exif_" + std::to_string(::getpid()) + (GetParam() == Endian::little ? "_ii" : "_mm"));
    fs::create_directories(dir_);
    plain_ = encode_jpeg(64, 48);
    ASSERT_FALSE(plain_.empty());
    testing::write_file((dir_ / "thumb.jpg").string(), encode_jpeg(16, 12));
    testing::write_file((dir_ / "source.jpg").string(), insert_jpeg_segment(plain_, seed_segment(GetParam())));
    // exiftool adds IFD0, Exif, Interoperability and GPS tags and a thumbnail from thumb.jpg,
    // rewriting source.jpg in place.
    const std::string command =
        "cd '" + dir_.string() +
        "' && exiftool -q -q -overwrite_original -n -Model=T1 -Orientation=6 "
        "-ExifImageWidth=64 -ExifImageHeight=48 -ColorSpace=65535 -InteropIndex=R03 -ExposureTime=0.004 "
        "-GPSLatitude=35.6 -GPSLatitudeRef=N -GPSLongitude=139.7 -GPSLongitudeRef=E -GPSAltitude=40 "
        "'-ThumbnailImage<=thumb.jpg' source.jpg";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The segment exiftool wrote becomes the input of every test.
    const JpegMetadata found = scan_jpeg_metadata_segments(testing::read_file((dir_ / "source.jpg").string()));
    ASSERT_TRUE(found.exif_segment);
    source_segment_ = *found.exif_segment;
    source_tags_ = exif_tags(dir_ / "source.jpg");
    // These confirm that the maker note value, the GPS latitude and the thumbnail survived
    // exiftool's rewrite without a warning, so later differences come from this code.
    ASSERT_EQ(source_tags_.at("Canon:FileNumber"), 1234567);
    ASSERT_EQ(source_tags_.at("GPS:GPSLatitude"), 35.6);
    ASSERT_TRUE(source_tags_.contains("IFD1:ThumbnailOffset"));
    ASSERT_FALSE(source_tags_.contains("ExifTool:Warning"));
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The tags exiftool reads from a JPEG that carries `segment`.
  nlohmann::json tags_with(const Bytes& segment, const char* name) {
    testing::write_file((dir_ / name).string(), insert_jpeg_segment(plain_, segment));
    return exif_tags(dir_ / name);
  }

  // The changes a patch to 32×24 with both flags set makes: new dimensions, Orientation 1,
  // ColorSpace 1, InteropIndex "R98", and no IFD1 tags.
  static void expect_patched(nlohmann::json& expected) {
    expected["ExifIFD:ExifImageWidth"] = 32;
    expected["ExifIFD:ExifImageHeight"] = 24;
    expected["IFD0:Orientation"] = 1;
    expected["ExifIFD:ColorSpace"] = 1;
    expected["InteropIFD:InteropIndex"] = "R98";
    erase_group(expected, "IFD1:");  // the thumbnail is unlinked
  }

  fs::path dir_;
  Bytes plain_;
  Bytes source_segment_;
  nlohmann::json source_tags_;
};

TEST_P(ExifCheckedByExiftool, PatchedSegmentChangesOnlyTheIntendedTags) {
  const auto patched = patch_exif_segment(source_segment_, 32, 24, true, true);
  ASSERT_TRUE(patched) << patched.error().message;
  nlohmann::json expected = source_tags_;
  expect_patched(expected);
  EXPECT_EQ(tags_with(*patched, "patched.jpg"), expected);
}

TEST_P(ExifCheckedByExiftool, StrippedSegmentLosesTheGpsTagsAndNothingElse) {
  const auto stripped = strip_exif_gps(source_segment_);
  ASSERT_TRUE(stripped) << stripped.error().message;
  // Equal size shows the strip rewrites in place, so nothing at an absolute offset moves.
  ASSERT_EQ(stripped->size(), source_segment_.size());
  nlohmann::json expected = source_tags_;
  erase_group(expected, "GPS:");
  const nlohmann::json tags = tags_with(*stripped, "stripped.jpg");
  EXPECT_EQ(tags, expected);
  // A plain listing of every tag must not contain "GPS" anywhere.
  const std::string everything =
      testing::run_command("exiftool -a -G1 -n '" + (dir_ / "stripped.jpg").string() + "'").output;
  EXPECT_EQ(everything.find("GPS"), std::string::npos) << everything;
}

// Strips before patching, as the output step does, and expects both sets of changes.
TEST_P(ExifCheckedByExiftool, StripThenPatchAsTheOutputStepDoes) {
  const auto stripped = strip_exif_gps(source_segment_);
  ASSERT_TRUE(stripped);
  const auto patched = patch_exif_segment(*stripped, 32, 24, true, true);
  ASSERT_TRUE(patched);
  nlohmann::json expected = source_tags_;
  erase_group(expected, "GPS:");
  expect_patched(expected);
  EXPECT_EQ(tags_with(*patched, "both.jpg"), expected);
}

// Written anew, as EXIF too large for one segment is: every tag but the thumbnail's image and
// layout reads the same, the maker note's string too, and the result patches and strips as
// another writer's EXIF does.
TEST_P(ExifCheckedByExiftool, RebuiltSegmentKeepsEveryTagButTheThumbnailImage) {
  const ByteSpan tiff = ByteSpan(source_segment_).subspan(kExifPayloadOffset);
  // A limit one byte below the data's size forces a rebuild even though the data would fit.
  const auto rebuilt = exif_data_within_limit(tiff, tiff.size() - 1);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  ASSERT_TRUE(*rebuilt);
  EXPECT_EQ((**rebuilt)[0], GetParam() == Endian::little ? 'I' : 'M');
  const Bytes segment = *build_exif_app1_segment(**rebuilt);
  nlohmann::json expected = source_tags_;
  // Only the thumbnail's Compression, offset, length and image are gone; the other IFD1 tags still
  // read the same.
  for (const char* tag : {"IFD1:Compression", "IFD1:ThumbnailOffset", "IFD1:ThumbnailLength", "IFD1:ThumbnailImage"}) {
    expected.erase(tag);
  }
  EXPECT_EQ(tags_with(segment, "rebuilt.jpg"), expected);

  // A rebuilt segment must strip and patch to the same tags as one written by another tool.
  const auto stripped = strip_exif_gps(segment);
  ASSERT_TRUE(stripped) << stripped.error().message;
  const auto patched = patch_exif_segment(*stripped, 32, 24, true, true);
  ASSERT_TRUE(patched) << patched.error().message;
  erase_group(expected, "GPS:");
  expect_patched(expected);
  EXPECT_EQ(tags_with(*patched, "rebuilt-patched.jpg"), expected);
}

// Runs the exiftool checks on seeds in both byte orders.
INSTANTIATE_TEST_SUITE_P(Orders, ExifCheckedByExiftool, ::testing::Values(Endian::little, Endian::big));

}  // namespace
}  // namespace tosvik
