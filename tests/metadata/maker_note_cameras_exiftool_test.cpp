// The maker notes of real cameras' EXIF, moved by the EXIF writer, as exiftool reads them: every
// maker-note tag reads the same as in the source, previews aside, and exiftool finds nothing new
// to warn about but previews left behind. This is the check that our own reader of the note
// could be fooled by the same mistake as the writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/test_support.hpp"
#include "metadata/camera_samples.hpp"
#include "metadata/exif_writer.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kTagFirst = 0x000B;
constexpr std::string_view kPadding = "moves everything written after it by an even number of bytes.";

// The cameras whose notes are carried, among them those an editor had moved without fixing them.
constexpr std::string_view kCarried[] = {
    "canon-ixus-40-ii",    "canon-ixus-40-mm",       "canon-powershot-sx60-hs-ii",
    "nikon-coolpix-p1-ii", "nikon-coolpix-p6000-ii", "nikon-d300-mm",
    "nikon-d70-mm",        "nikon-e3200-ii",         "om-system-om-1-ii",
    "pentax-ist-dl-ii",    "pentax-k100d-ii",        "sony-dslr-a100-ii",
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A preview's start and length, its data and the directory that holds only them are not values
// of the note: a preview left behind reads as one of no bytes.
bool is_preview_line(const std::string& line) {
  return line.starts_with("[PreviewIFD]") || line.find("Preview") != std::string::npos;
}

std::vector<std::string> maker_note_tags(const fs::path& file) {
  const auto all =
      lines_of(testing::run_command("exiftool -a -G1 -s -n -MakerNotes:all '" + file.string() + "'").output);
  std::vector<std::string> kept;
  std::copy_if(all.begin(), all.end(), std::back_inserter(kept),
               [](const std::string& line) { return !is_preview_line(line); });
  return kept;
}

// What exiftool finds wrong with the file, but for the tag that moves the data.
std::set<std::string> warnings(const fs::path& file) {
  std::set<std::string> out;
  for (const std::string& line :
       lines_of(testing::run_command("exiftool -validate -warning -a -s '" + file.string() + "'").output)) {
    if (line.starts_with("Warning") && line.find("ProcessingSoftware") == std::string::npos) out.insert(line);
  }
  return out;
}

class MakerNoteCamerasByExiftool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    dir_ = fs::temp_directory_path() / ("tosvik_cameras_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(MakerNoteCamerasByExiftool, MovedNoteReadsTheSameAndWarnsOfNothingNew) {
  for (std::string_view name : kCarried) {
    SCOPED_TRACE(name);
    const Bytes data = test::camera_sample(name);
    const auto read = read_exif_fields(data, ExifScope::with_thumbnail);
    ASSERT_TRUE(read);
    std::vector<ExifField> fields;
    std::copy_if(read->fields.begin(), read->fields.end(), std::back_inserter(fields), [](const ExifField& field) {
      return !field.damaged && field.ifd != ExifIfd::thumbnail && field.ifd != ExifIfd::interop;
    });
    fields.push_back({ExifIfd::ifd0,
                      kTagFirst,
                      2,
                      static_cast<std::uint32_t>(kPadding.size()),
                      text_as_bytes(kPadding),
                      0,
                      false,
                      {}});
    const auto written = write_exif_fields(fields, read->order, 65527);
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(*written) << "nothing written";
    const fs::path output = dir_ / (std::string(name) + ".exif");
    testing::write_file(output.string(), **written);
    const fs::path source = test::camera_sample_path(name);

    const std::vector<std::string> before = maker_note_tags(source);
    EXPECT_GT(before.size(), 10u);
    EXPECT_EQ(maker_note_tags(output), before);
    const std::set<std::string> had = warnings(source);
    for (const std::string& warning : warnings(output)) {
      if (warning.find("Preview") != std::string::npos) continue;
      EXPECT_TRUE(had.contains(warning)) << "new: " << warning;
    }
  }
}

}  // namespace
}  // namespace tosvik
