#include "pipeline/conflict_check.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;

// A fresh folder holding empty inputs of the given names.
std::string input_folder(const std::string& name) {
  const fs::path dir = fs::path(testing::temp_dir()) / name;
  fs::create_directories(dir);
  return dir.string();
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

ResizeRequest request_for(const std::string& dir, std::vector<std::string> names, std::vector<std::uint32_t> sizes,
                          OutputFormat format = OutputFormat::jpeg) {
  ResizeRequest request;
  for (const std::string& name : names) request.files.push_back(dir + "/" + name);
  request.sizes = std::move(sizes);
  request.settings.output_format = format;
  return request;
}

TEST(ConflictCheck, CountsExistingOutputsInPlanningOrder) {
  const std::string dir = input_folder("order");
  touch(dir + "/JPEG_800px/a.jpg");
  touch(dir + "/JPEG_1920px/b.jpg");
  touch(dir + "/JPEG_1920px/a.jpg");
  auto report = check_output_conflicts(request_for(dir, {"a.jpg", "b.jpg"}, {1920, 800}));
  EXPECT_EQ(report.count, 3u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/JPEG_1920px/a.jpg", dir + "/JPEG_800px/a.jpg",
                                                       dir + "/JPEG_1920px/b.jpg"}));
  auto ascending = check_output_conflicts(request_for(dir, {"a.jpg", "b.jpg"}, {800, 1920}));
  EXPECT_EQ(ascending.examples, (std::vector<std::string>{dir + "/JPEG_800px/a.jpg", dir + "/JPEG_1920px/a.jpg",
                                                          dir + "/JPEG_1920px/b.jpg"}));
}

TEST(ConflictCheck, PlansFilesOuterAndSizesInnerWithoutSortingOrDeduplicating) {
  const std::string dir = input_folder("plan");
  auto paths = planned_output_paths(request_for(dir, {"a.jpg", "b.jpg", "a.jpg"}, {1920, 800, 1920}));
  ASSERT_EQ(paths.size(), 9u);
  // The repeated input shares its stem key with itself, so the plan adds the extension.
  EXPECT_EQ(paths[0], dir + "/JPEG_1920px/a_jpg.jpg");
  EXPECT_EQ(paths[1], dir + "/JPEG_800px/a_jpg.jpg");
  EXPECT_EQ(paths[2], paths[0]);
  EXPECT_EQ(paths[3], dir + "/JPEG_1920px/b.jpg");
  EXPECT_EQ(paths[6], paths[0]);
}

TEST(ConflictCheck, RepeatedSizeOrFileCountsAnOutputOnce) {
  const std::string dir = input_folder("repeat");
  touch(dir + "/JPEG_800px/a.jpg");
  EXPECT_EQ(check_output_conflicts(request_for(dir, {"a.jpg"}, {800, 800})).count, 1u);
  touch(dir + "/JPEG_800px/a_jpg.jpg");
  EXPECT_EQ(check_output_conflicts(request_for(dir, {"a.jpg", "a.jpg"}, {800})).count, 1u);
}

TEST(ConflictCheck, FormatOnlyUsesTheFormatFolderWhateverTheSizes) {
  const std::string dir = input_folder("format_only");
  touch(dir + "/WebP_fmt/a.webp");
  auto request = request_for(dir, {"a.jpg"}, {800, 1920, 0}, OutputFormat::webp);
  request.settings.format_only = true;
  EXPECT_EQ(planned_output_paths(request), (std::vector<std::string>{dir + "/WebP_fmt/a.webp"}));
  auto report = check_output_conflicts(request);
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/WebP_fmt/a.webp"}));
}

TEST(ConflictCheck, AFolderAtTheOutputPathCountsAsExisting) {
  const std::string dir = input_folder("folder");
  fs::create_directories(dir + "/JPEG_800px/a.jpg");
  EXPECT_EQ(check_output_conflicts(request_for(dir, {"a.jpg"}, {800})).count, 1u);
}

TEST(ConflictCheck, NothingBehindALinkAtTheOutputFolderNameCounts) {
  const std::string dir = testing::fresh_folder("linked");
  const std::string pictures = testing::fresh_folder("linked-pictures");
  touch(pictures + "/a.jpg");
  fs::create_symlink(pictures, dir + "/JPEG_800px");
  touch(dir + "/JPEG_1920px/a.jpg");
  auto report = check_output_conflicts(request_for(dir, {"a.jpg"}, {800, 1920}));
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.examples, std::vector<std::string>{dir + "/JPEG_1920px/a.jpg"});
}

TEST(ConflictCheck, ShowsFiveExamplesOfMany) {
  const std::string dir = input_folder("many");
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("p" + std::to_string(i) + ".png");
    touch(dir + "/JPEG_100px/p" + std::to_string(i) + ".jpg");
    touch(dir + "/JPEG_200px/p" + std::to_string(i) + ".jpg");
  }
  auto report = check_output_conflicts(request_for(dir, names, {100, 200}));
  EXPECT_EQ(report.count, 12u);
  ASSERT_EQ(report.examples.size(), 5u);
  EXPECT_EQ(report.examples[4], dir + "/JPEG_100px/p2.jpg");
}

TEST(ConflictCheck, UsesTheStemsTheJobWillWrite) {
  const std::string dir = input_folder("stems");
  touch(dir + "/JPEG_640px/P_jpg.jpg");
  touch(dir + "/JPEG_640px/P.jpg");  // not what the job writes for these inputs
  auto request = request_for(dir, {"P.JPG", "p.png"}, {640});
  EXPECT_EQ(planned_output_paths(request),
            (std::vector<std::string>{dir + "/JPEG_640px/P_jpg.jpg", dir + "/JPEG_640px/p_png.jpg"}));
  auto report = check_output_conflicts(request);
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/JPEG_640px/P_jpg.jpg"}));
}

TEST(ConflictCheck, NothingToPlanOrNothingReachableCountsZero) {
  const std::string dir = input_folder("empty");
  EXPECT_EQ(check_output_conflicts(request_for(dir, {}, {800})).count, 0u);
  EXPECT_EQ(check_output_conflicts(request_for(dir, {"a.jpg"}, {})).count, 0u);
  auto unreachable = check_output_conflicts(request_for("/nonexistent/folder", {"a.jpg"}, {800}));
  EXPECT_EQ(unreachable.count, 0u);
  EXPECT_TRUE(unreachable.examples.empty());
}

TEST(ConflictCheck, APathCutAtANulByteIsNotTakenForWhatLiesBeforeTheByte) {
  // The system would see only the folder in front of the byte, and that exists.
  const std::string dir = input_folder("nul");
  auto report = check_output_conflicts(request_for(testing::with_nul(dir, ""), {"a.jpg"}, {10}));
  EXPECT_EQ(report.count, 0u);
  EXPECT_TRUE(report.examples.empty());
}

TEST(ConflictCheck, AnInputWithANulByteInItsNameIsPassedOver) {
  // Alone, its output name loses what follows the byte, and a file of that name exists; the
  // job refuses the input, so nothing is asked about it. Beside a.png it still counts in the
  // stem plan, as it does in the job's.
  const std::string dir = input_folder("nul_name");
  touch(dir + "/JPEG_320px/a.jpg");
  touch(dir + "/JPEG_320px/a_png.jpg");
  const std::string cut = testing::with_nul(dir + "/a.jpg", "zzz");
  ResizeRequest alone = request_for(dir, {}, {320});
  alone.files = {cut};
  EXPECT_TRUE(planned_output_paths(alone).empty());
  auto report = check_output_conflicts(alone);
  EXPECT_EQ(report.count, 0u);
  EXPECT_TRUE(report.examples.empty());

  ResizeRequest beside = request_for(dir, {"a.png"}, {320});
  beside.files.insert(beside.files.begin(), cut);
  EXPECT_EQ(planned_output_paths(beside), (std::vector<std::string>{dir + "/JPEG_320px/a_png.jpg"}));
  EXPECT_EQ(check_output_conflicts(beside).examples, (std::vector<std::string>{dir + "/JPEG_320px/a_png.jpg"}));
}

TEST(ConflictCheck, ExamplesReplaceIllFormedTextButStillCount) {
  const std::string dir = input_folder(std::string("bad\xff"));
  touch(dir + "/JPEG_10px/a.jpg");
  auto report = check_output_conflicts(request_for(dir, {"a.jpg"}, {10}));
  EXPECT_EQ(report.count, 1u);
  ASSERT_EQ(report.examples.size(), 1u);
  EXPECT_NE(report.examples[0].find("bad\xef\xbf\xbd/JPEG_10px/a.jpg"), std::string::npos);
}

}  // namespace
}  // namespace tosvik
