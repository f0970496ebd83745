// Whoever may write in an input folder can swap its output folder, while a job writes there,
// with a link to a folder of their choice, and choose the output names through the inputs'
// names. Nothing may land behind such a link: outputs go into the folder that was checked, or
// fail.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/conflict_check.hpp"
#include "pipeline/job_test_support.hpp"
#include "pipeline/resize_job.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

using test::RecordingEvents;

constexpr int kInputs = 200;
constexpr std::uint32_t kSize = 800;

// Exchanges the names `a` and `b` every 0 to 4 ms until stopped, and leaves them as it found them.
class NameSwapper {
 public:
  NameSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~NameSwapper() { stop(); }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // How many times the names were exchanged.
  int stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
      if (swaps_ % 2 != 0) exchange();
    }
    return swaps_;
  }

 private:
  void exchange() {
    if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
  }
  void run() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause_us(0, 4000);
    while (!stop_.load()) {
      exchange();
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    }
  }

  std::string a_, b_;
  std::atomic<bool> stop_{false};
  int swaps_ = 0;  // touched by the swapping thread until it is joined
  std::thread thread_;
};

// Every entry of `folder` with its contents.
std::map<std::string, Bytes> folder_contents(const std::string& folder) {
  std::map<std::string, Bytes> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    found[entry.path().filename()] = testing::read_file(entry.path());
  }
  return found;
}

// How many of `before`'s files are changed or gone in `after`, and how many names are new there.
struct FolderChange {
  int changed = 0;
  int added = 0;
};

FolderChange change_between(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after) {
  FolderChange change;
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    if (found == after.end() || found->second != bytes) ++change.changed;
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) ++change.added;
  }
  return change;
}

const char* policy_name(OverwritePolicy policy) { return policy == OverwritePolicy::rename ? "rename" : "overwrite"; }

TEST(OutputFolderSwap, NothingLandsBehindALinkSwappedInDuringAJob) {
  const Bytes photo = testing::encode_test_jpeg(1000, 750);
  const Bytes old_output = {'o', 'l', 'd'};
  const Bytes not_an_output = {'k', 'e', 'e', 'p'};
  for (const OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
    SCOPED_TRACE(policy_name(policy));
    const std::string root = test::fresh_folder(fmt::format("swap-{}", policy_name(policy)));
    const std::string inputs = root + "/in";
    const std::string elsewhere = root + "/elsewhere";
    const std::string output = inputs + fmt::format("/JPEG_{}px", kSize);
    const std::string link = inputs + "/link";
    std::filesystem::create_directories(output);
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    std::vector<std::string> files;
    for (int i = 0; i < kInputs; ++i) {
      const std::string name = fmt::format("p{:03}", i);
      files.push_back(testing::write_file(fmt::format("{}/{}.jpg", inputs, name), photo));
      testing::write_file(fmt::format("{}/{}.jpg", output, name), old_output);
      testing::write_file(fmt::format("{}/{}.jpg", elsewhere, name), not_an_output);
    }
    const std::map<std::string, Bytes> elsewhere_before = folder_contents(elsewhere);

    ResizeRequest request = test::request_for(files, {kSize});
    request.settings.overwrite_policy = policy;
    RecordingEvents events;
    CancelFlag cancel{false};
    NameSwapper swapper(output, link);
    Status ran = run_resize_job(events, request, cancel);
    const int swaps = swapper.stop();
    ASSERT_TRUE(ran) << ran.error().message;
    struct stat info {};
    ASSERT_EQ(::lstat(output.c_str(), &info), 0);
    ASSERT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_GT(swaps, 0);

    const FolderChange outside = change_between(elsewhere_before, folder_contents(elsewhere));
    EXPECT_EQ(outside.changed, 0) << "files replaced behind the link, " << swaps << " swaps";
    EXPECT_EQ(outside.added, 0) << "files added behind the link, " << swaps << " swaps";

    const std::vector<CompletePayload> complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].done, static_cast<std::uint32_t>(kInputs));
    for (const ErrorEntry& error : complete[0].errors) {
      EXPECT_EQ(error.reason, fmt::format("{}: {}", os_error_text(ENOTDIR), output)) << error.file;
    }
    // Every output that did not fail is in the output folder, and nothing hidden is left.
    const auto written = static_cast<int>(kInputs - complete[0].errors.size());
    const std::map<std::string, Bytes> in_output = folder_contents(output);
    int new_files = 0;
    for (const auto& [name, bytes] : in_output) {
      EXPECT_FALSE(name.starts_with(".tosvik-")) << name;
      if (bytes != old_output) ++new_files;
    }
    EXPECT_EQ(new_files, written);
    const std::size_t expected_entries = policy == OverwritePolicy::rename ? kInputs + written : kInputs;
    EXPECT_EQ(in_output.size(), expected_entries);
  }
}

// The check before a job counts what the job would replace: nothing behind a link that has the
// output folder's name at any moment of the check.
TEST(OutputFolderSwap, TheConflictCheckCountsNothingBehindALinkSwappedInDuringTheCheck) {
  constexpr int kChecks = 400;
  const std::string root = test::fresh_folder("swap-check");
  const std::string inputs = root + "/in";
  const std::string elsewhere = root + "/elsewhere";
  const std::string output = inputs + fmt::format("/JPEG_{}px", kSize);
  const std::string link = inputs + "/link";
  std::filesystem::create_directories(output);
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  std::vector<std::string> files;
  for (int i = 0; i < kInputs; ++i) {
    files.push_back(fmt::format("{}/p{:03}.jpg", inputs, i));
    testing::write_file(fmt::format("{}/p{:03}.jpg", elsewhere, i), Bytes{1});
  }
  const ResizeRequest request = test::request_for(files, {kSize});
  int counted_behind_the_link = 0;
  NameSwapper swapper(output, link);
  for (int i = 0; i < kChecks; ++i) {
    auto report = check_output_conflicts(request);
    ASSERT_TRUE(report) << report.error().message;
    counted_behind_the_link += static_cast<int>(report->count);
  }
  const int swaps = swapper.stop();
  EXPECT_EQ(counted_behind_the_link, 0) << "over " << kChecks << " checks, " << swaps << " swaps";
}

}  // namespace
}  // namespace tosvik
