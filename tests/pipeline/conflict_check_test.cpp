#include "pipeline/conflict_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/descriptor_limit.hpp"
#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"
#include "pipeline/output_naming.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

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

// The report of a check that these cases expect to succeed.
ConflictReport conflicts(const ResizeRequest& request) {
  auto report = check_output_conflicts(request);
  EXPECT_TRUE(report) << report.error().message;
  return report.value_or(ConflictReport{});
}

TEST(ConflictCheck, CountsExistingOutputsInPlanningOrder) {
  const std::string dir = input_folder("order");
  touch(dir + "/JPEG_800px/a.jpg");
  touch(dir + "/JPEG_1920px/b.jpg");
  touch(dir + "/JPEG_1920px/a.jpg");
  auto report = conflicts(request_for(dir, {"a.jpg", "b.jpg"}, {1920, 800}));
  EXPECT_EQ(report.count, 3u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/JPEG_1920px/a.jpg", dir + "/JPEG_800px/a.jpg",
                                                       dir + "/JPEG_1920px/b.jpg"}));
  auto ascending = conflicts(request_for(dir, {"a.jpg", "b.jpg"}, {800, 1920}));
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
  EXPECT_EQ(conflicts(request_for(dir, {"a.jpg"}, {800, 800})).count, 1u);
  touch(dir + "/JPEG_800px/a_jpg.jpg");
  EXPECT_EQ(conflicts(request_for(dir, {"a.jpg", "a.jpg"}, {800})).count, 1u);
}

TEST(ConflictCheck, FormatOnlyUsesTheFormatFolderWhateverTheSizes) {
  const std::string dir = input_folder("format_only");
  touch(dir + "/WebP_fmt/a.webp");
  auto request = request_for(dir, {"a.jpg"}, {800, 1920, 0}, OutputFormat::webp);
  request.settings.format_only = true;
  EXPECT_EQ(planned_output_paths(request), (std::vector<std::string>{dir + "/WebP_fmt/a.webp"}));
  auto report = conflicts(request);
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/WebP_fmt/a.webp"}));
}

TEST(ConflictCheck, AFolderAtTheOutputPathCountsAsExisting) {
  const std::string dir = input_folder("folder");
  fs::create_directories(dir + "/JPEG_800px/a.jpg");
  EXPECT_EQ(conflicts(request_for(dir, {"a.jpg"}, {800})).count, 1u);
}

TEST(ConflictCheck, NothingBehindALinkAtTheOutputFolderNameCounts) {
  const std::string dir = testing::fresh_folder("linked");
  const std::string pictures = testing::fresh_folder("linked-pictures");
  touch(pictures + "/a.jpg");
  fs::create_symlink(pictures, dir + "/JPEG_800px");
  touch(dir + "/JPEG_1920px/a.jpg");
  auto report = conflicts(request_for(dir, {"a.jpg"}, {800, 1920}));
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
  auto report = conflicts(request_for(dir, names, {100, 200}));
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
  auto report = conflicts(request);
  EXPECT_EQ(report.count, 1u);
  EXPECT_EQ(report.examples, (std::vector<std::string>{dir + "/JPEG_640px/P_jpg.jpg"}));
}

TEST(ConflictCheck, NothingToPlanOrNothingReachableCountsZero) {
  const std::string dir = input_folder("empty");
  EXPECT_EQ(conflicts(request_for(dir, {}, {800})).count, 0u);
  EXPECT_EQ(conflicts(request_for(dir, {"a.jpg"}, {})).count, 0u);
  auto unreachable = conflicts(request_for("/nonexistent/folder", {"a.jpg"}, {800}));
  EXPECT_EQ(unreachable.count, 0u);
  EXPECT_TRUE(unreachable.examples.empty());
  touch(dir + "/JPEG_900px");  // a file where the output folder would be
  EXPECT_EQ(conflicts(request_for(dir, {"a.jpg"}, {900})).count, 0u);
}

// The check looks at an output's own name as the job's write does: a link there, also one that
// leads nowhere, is what the write replaces (overwrite) or writes beside (rename), so it counts.
TEST(ConflictCheck, ALinkAtAnOutputNameCountsAsTheWriteTreatsIt) {
  const Bytes written = {1, 2, 3};
  for (const bool dangling : {true, false}) {
    for (const OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
      SCOPED_TRACE(fmt::format("{}, {}", dangling ? "dangling link" : "link to a file",
                               policy == OverwritePolicy::rename ? "rename" : "overwrite"));
      const std::string dir = testing::fresh_folder("link-at-output");
      const std::string target = dir + "/elsewhere.jpg";
      if (!dangling) touch(target);
      const std::string output = dir + "/JPEG_800px";
      fs::create_directory(output);
      fs::create_symlink(target, output + "/a.jpg");
      const auto report = conflicts(request_for(dir, {"a.jpg"}, {800}));
      EXPECT_EQ(report.count, 1u);
      EXPECT_EQ(report.examples, std::vector<std::string>{output + "/a.jpg"});

      const auto folder = std::make_shared<const Folder>(Folder::open(output).value());
      const Status wrote = write_output_file(folder, "a.jpg", written, policy);
      ASSERT_TRUE(wrote) << wrote.error().message;
      const std::string landed = policy == OverwritePolicy::rename ? output + "/a_1.jpg" : output + "/a.jpg";
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(landed)));
      EXPECT_EQ(testing::read_file(landed), written);
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(output + "/a.jpg")), policy == OverwritePolicy::rename);
      EXPECT_EQ(fs::exists(target), !dangling);  // nothing is written through the link
      if (!dangling) EXPECT_EQ(testing::read_file(target), Bytes{'x'});
    }
  }
}

// Each output folder is looked into alone: a request with far more output folders than the
// process may hold descriptors is counted exactly, with both limits low.
TEST(ConflictCheck, CountsEveryOutputOfManyFoldersUnderALowDescriptorLimit) {
  constexpr int kInputs = 200;
  const std::string dir = testing::fresh_folder("many-folders");
  std::vector<std::string> names;
  for (int i = 0; i < kInputs; ++i) {
    names.push_back(fmt::format("f{:03}/photo.jpg", i));
    for (const int size : {16, 24, 32}) touch(fmt::format("{}/f{:03}/JPEG_{}px/photo.jpg", dir, i, size));
  }
  const ResizeRequest request = request_for(dir, names, {16, 24, 32});
  const std::string answer = testing::in_child_with_descriptor_limit(32, [&] {
    auto report = check_output_conflicts(request);
    return report ? fmt::format("{} of {}", report->count, 3 * kInputs) : report.error().message;
  });
  EXPECT_EQ(answer, fmt::format("{0} of {0}", 3 * kInputs));
}

// An output folder that cannot be looked into (here for want of a descriptor) may hold outputs:
// the check fails with the system's text and the folder's name instead of counting none there.
TEST(ConflictCheck, AFolderThatCannotBeOpenedFailsTheCheck) {
  const std::string dir = input_folder("no-descriptor");
  touch(dir + "/JPEG_800px/a.jpg");
  const ResizeRequest request = request_for(dir, {"a.jpg"}, {800});
  const std::string answer = testing::in_child_with_descriptor_limit(64, [&] {
    std::vector<int> taken;  // every descriptor left
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    auto report = check_output_conflicts(request);
    for (const int fd : taken) ::close(fd);
    return report ? fmt::format("counted {}", report->count) : report.error().message;
  });
  EXPECT_EQ(answer, fmt::format("{}: {}/JPEG_800px", os_error_text(EMFILE), dir));
}

TEST(ConflictCheck, APathCutAtANulByteIsNotTakenForWhatLiesBeforeTheByte) {
  // The system would see only the folder in front of the byte, and that exists.
  const std::string dir = input_folder("nul");
  auto report = conflicts(request_for(testing::with_nul(dir, ""), {"a.jpg"}, {10}));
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
  auto report = conflicts(alone);
  EXPECT_EQ(report.count, 0u);
  EXPECT_TRUE(report.examples.empty());

  ResizeRequest beside = request_for(dir, {"a.png"}, {320});
  beside.files.insert(beside.files.begin(), cut);
  EXPECT_EQ(planned_output_paths(beside), (std::vector<std::string>{dir + "/JPEG_320px/a_png.jpg"}));
  EXPECT_EQ(conflicts(beside).examples, (std::vector<std::string>{dir + "/JPEG_320px/a_png.jpg"}));
}

TEST(ConflictCheck, ExamplesReplaceIllFormedTextButStillCount) {
  const std::string dir = input_folder(std::string("bad\xff"));
  touch(dir + "/JPEG_10px/a.jpg");
  auto report = conflicts(request_for(dir, {"a.jpg"}, {10}));
  EXPECT_EQ(report.count, 1u);
  ASSERT_EQ(report.examples.size(), 1u);
  EXPECT_NE(report.examples[0].find("bad\xef\xbf\xbd/JPEG_10px/a.jpg"), std::string::npos);
}

}  // namespace
}  // namespace tosvik
