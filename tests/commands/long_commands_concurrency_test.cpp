/*
 * Concurrency tests for the long-running commands `resize_images`, `cancel_resize`,
 * `check_output_conflicts` and `inspect_color_profiles`. A `RecordingApp` records each event and
 * answer in order, so a test can check which messages arrived and in what order. Two levers keep
 * work stalled: holding the process's TIFF decode lock keeps an accepted resize job running, and
 * `HeldMemory` fills the process memory budget so every memory reservation (such as those of the
 * profile scans) waits. While work is stalled, the tests check that only one resize job is
 * registered at a time, what cancellation does, that refused requests start nothing, and that the
 * blocking pool's thread bound holds without starving a job.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/blocking_pool.hpp"
#include "commands/recording_host.hpp"
#include "common/deadline.hpp"
#include "common/image_fixtures.hpp"
#include "pipeline/memory_budget_access.hpp"
#include "pipeline/process_state.hpp"
#include "pipeline/resize_job.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::err;
using testing::HostMessage;
using testing::ok;
using testing::RecordingApp;

// Every option is fixed, and only the inputs and sizes change. The `overwrite` policy lets runs
// replace outputs that are already there.
json request(std::vector<std::string> files, std::vector<std::uint32_t> sizes) {
  return {{"files", files},
          {"sizes", sizes},
          {"output_format", "jpeg"},
          {"quality_mode", "quality"},
          {"quality", 80},
          {"target_kb", 0},
          {"jpeg_opts", {{"progressive", false}, {"chroma_subsampling", "4:2:0"}}},
          {"png_opts", {{"compression", 6}}},
          {"webp_opts", {{"lossless", false}}},
          {"avif_opts", {{"speed", 8}}},
          {"resample", "lanczos3"},
          {"keep_metadata", "all"},
          {"color_profile_mode", "convert_srgb"},
          {"untagged_profile_policy", "assign_srgb"},
          {"heic_skipped", 0},
          {"color_skipped", 0},
          {"format_only", false},
          {"overwrite_policy", "overwrite"}};
}

std::string fresh_folder(const std::string& name) { return testing::fresh_folder("long-" + name); }

// The encoded 48×32 JPEG is written to a shared temp file and then copied under `name`, replacing
// any earlier copy.
std::string write_jpeg(const std::string& folder, const std::string& name) {
  const Bytes jpeg = testing::encode_jpeg(48, 32);
  const std::string path = folder + "/" + name;
  fs::copy_file(testing::write_temp_file("long-source.jpg", jpeg), path, fs::copy_options::overwrite_existing);
  return path;
}

TEST(ResizeImages, SendsEveryProgressThenTheCompletionThenTheAnswer) {
  const std::string dir = fresh_folder("order");
  const std::string a = write_jpeg(dir, "a.jpg"), b = write_jpeg(dir, "b.jpg");
  auto app = std::make_shared<RecordingApp>();
  // Two files at two sizes give four outputs, so four progress events are expected before the
  // completion event and the answer.
  testing::start_call(app, "resize_images", {{"req", request({a, b}, {16, 24})}});
  ASSERT_TRUE(app->wait_for_answers(1));
  const std::vector<HostMessage> messages = app->messages();
  ASSERT_EQ(messages.size(), 6u);
  std::vector<std::uint32_t> done;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(messages[i].kind, HostMessage::event);
    EXPECT_EQ(messages[i].text, "resize://progress");
    const json progress = json::parse(messages[i].payload);
    EXPECT_EQ(progress["total"], 4);
    done.push_back(progress["done"]);
  }
  // Workers may finish in any order, so only the set of `done` values is checked: each of 1 to 4
  // appears exactly once.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(messages[4].text, "resize://complete");
  const json complete = json::parse(messages[4].payload);
  EXPECT_EQ(complete["cancelled"], false);
  EXPECT_EQ(complete["done"], 4);
  EXPECT_EQ(complete["errors"], json::array());
  EXPECT_EQ(messages[5].kind, HostMessage::ok);
  EXPECT_EQ(messages[5].text, "null");
  // Each size gets its own `JPEG_<size>px` folder next to the source.
  EXPECT_TRUE(fs::exists(dir + "/JPEG_16px/a.jpg"));
  EXPECT_TRUE(fs::exists(dir + "/JPEG_24px/b.jpg"));
  // All four outputs now exist, so the conflict check counts four. Its examples are ordered by
  // input file, then by size.
  EXPECT_EQ(call("check_output_conflicts", {{"req", request({a, b}, {16, 24})}}),
            ok(nlohmann::ordered_json({{"count", 4},
                                       {"examples",
                                        {dir + "/JPEG_16px/a.jpg", dir + "/JPEG_24px/a.jpg", dir + "/JPEG_16px/b.jpg",
                                         dir + "/JPEG_24px/b.jpg"}}})
                   .dump()));
}

TEST(ResizeImages, RunsOneJobAtATimeAndCancelsTheRunningOne) {
  // No job is registered yet.
  EXPECT_EQ(call("cancel_resize"), ok("false"));
  // A TIFF input waits for the process's TIFF lock: holding it keeps the accepted job running.
  const std::string tiff = fresh_folder("one-job") + "/held.tif";
  auto first = std::make_shared<RecordingApp>(), second = std::make_shared<RecordingApp>();
  std::vector<HostMessage> refused;
  {
    auto tiff_lock = tiff_decode_lock().lock();
    testing::start_call(first, "resize_images", {{"req", request({tiff}, {16})}});
    testing::start_call(second, "resize_images", {{"req", request({tiff}, {16})}});
    // Whichever registers first runs; the other is refused while it runs.
    EXPECT_TRUE(testing::eventually([&] {
      for (auto* app : {first.get(), second.get()}) {
        if (!app->messages().empty()) refused = app->messages();
      }
      return !refused.empty();
    }));
    EXPECT_EQ(call("cancel_resize"), ok("true"));
    // The cancelled job stays registered until its worker runs, so a second cancel still finds it.
    EXPECT_EQ(call("cancel_resize"), ok("true"));  // the same job, still registered
  }
  EXPECT_TRUE(first->wait_for_answers(1));
  EXPECT_TRUE(second->wait_for_answers(1));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].kind, HostMessage::err);
  EXPECT_EQ(refused[0].text, "別の変換を実行中です");
  // The app with a single message was refused, and the other one ran the job.
  const auto accepted = first->messages().size() == 1 ? second->messages() : first->messages();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[0].text, "resize://complete");
  const json complete = json::parse(accepted[0].payload);
  EXPECT_EQ(complete["cancelled"], true);
  // The cancel came before the worker took the file, so nothing was done and no progress event was
  // sent.
  EXPECT_EQ(complete["done"], 0);
  EXPECT_EQ(accepted[1].kind, HostMessage::ok);
  EXPECT_EQ(accepted[1].text, "null");
  // The slot was emptied before the answer: the next job is accepted at once.
  EXPECT_EQ(call("resize_images", {{"req", request({tiff}, {16})}}), ok("null"));
  EXPECT_EQ(call("cancel_resize"), ok("false"));
}

TEST(ResizeImages, ARefusedRequestStartsNoJob) {
  // An empty `sizes` list and an output format in the wrong case must each be refused before a job
  // is registered.
  json no_sizes = request({"/nonexistent/a.jpg"}, {});
  json bad_format = request({"/nonexistent/a.jpg"}, {16});
  bad_format["output_format"] = "JPEG";
  struct Case {
    json args;
    Answer answer;
  };
  const Case cases[] = {
      {{{"req", bad_format}},
       err("invalid args `req` for command `resize_images`: unknown variant `JPEG`, expected one of `jpeg`, `png`, "
           "`webp`, `avif`")},
      {{{"req", no_sizes}}, err("リサイズ寸法は1〜10000にしてください")},
  };
  for (const Case& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    testing::start_call(app, "resize_images", c.args);
    ASSERT_TRUE(app->wait_for_answers(1));
    const auto messages = app->messages();
    ASSERT_EQ(messages.size(), 1u);  // no event
    EXPECT_EQ(testing::answer_of(messages[0]), c.answer);
    // The slot stays empty after a refusal.
    EXPECT_EQ(call("cancel_resize"), ok("false"));
  }
}

// Stands for slow storage: every memory reservation of the process waits while it lives.
class HeldMemory {
 public:
  // Takes the whole budget at once, so any later reservation must wait. The destructor gives back
  // the same amount, and copying is deleted so the amount is released only once.
  HeldMemory() { MemoryBudgetTestAccess::occupy(process_memory_budget(), kMaxBudgetLimit); }
  ~HeldMemory() { process_memory_budget().release(kMaxBudgetLimit); }
  HeldMemory(const HeldMemory&) = delete;
  HeldMemory& operator=(const HeldMemory&) = delete;
};

std::uint64_t reservations_waiting() { return MemoryBudgetTestAccess::waiting(process_memory_budget()); }

TEST(ResizeImages, IsRegisteredAtOnceAndAnsweredWhileScansThatDoNotEndHoldThreads) {
  const std::string dir = fresh_folder("held-scans");
  const std::string jpeg = write_jpeg(dir, "scanned.jpg");
  // The job's TIFF input waits for the TIFF lock, so the job stays registered while it is held.
  const std::string tiff = dir + "/held.tif";
  std::vector<std::shared_ptr<RecordingApp>> scans;
  auto job = std::make_shared<RecordingApp>();
  {
    const HeldMemory held_memory;
    auto tiff_lock = tiff_decode_lock().lock();
    for (int i = 0; i < 4; ++i) {
      scans.push_back(std::make_shared<RecordingApp>());
      testing::start_call(scans.back(), "inspect_color_profiles", {{"files", {jpeg}}});
    }
    // All four scans are blocked on memory before the job starts, so each holds a pool thread.
    EXPECT_TRUE(testing::eventually([] { return reservations_waiting() == 4; }));
    testing::start_call(job, "resize_images", {{"req", request({tiff}, {16})}});
    // Refused before the cancel: a job cancelled before its worker takes the file ends at once.
    EXPECT_EQ(call("resize_images", {{"req", request({tiff}, {16})}}), err("別の変換を実行中です"));
    EXPECT_EQ(call("cancel_resize"), ok("true"));
    // A call without `req` fails on its arguments.
    EXPECT_EQ(call("resize_images"),
              err("invalid args `req` for command `resize_images`: command resize_images missing required key req"));
    // A scan with no files is still answered while the four blocked scans hold their threads.
    EXPECT_EQ(call("inspect_color_profiles", {{"files", json::array()}}),
              ok(R"({"cmyk_files":[],"untagged_rgb_files":[],"invalid_profile_files":[]})"));
  }
  // Leaving the scope frees the memory, so each blocked scan finishes and reports the untagged
  // JPEG.
  for (const auto& scan : scans) {
    ASSERT_TRUE(scan->wait_for_answers(1));
    EXPECT_EQ(scan->messages().back().text, nlohmann::ordered_json({{"cmyk_files", json::array()},
                                                                    {"untagged_rgb_files", {jpeg}},
                                                                    {"invalid_profile_files", json::array()}})
                                                .dump());
  }
  ASSERT_TRUE(job->wait_for_answers(1));
  const std::vector<HostMessage> messages = job->messages();
  ASSERT_EQ(messages.size(), 2u);  // the cancelled job skips its file: no progress event
  EXPECT_EQ(messages[0].text, "resize://complete");
  EXPECT_EQ(json::parse(messages[0].payload)["cancelled"], true);
  EXPECT_EQ(messages[1].text, "null");
}

// Threads of this process that carry `name`.
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

TEST(InspectColorProfiles, ABurstBeyondThePoolsThreadsWaitsItsTurnWhileAJobStillRuns) {
  const std::string dir = fresh_folder("scan-burst");
  const std::string jpeg = write_jpeg(dir, "scanned.jpg");
  constexpr std::size_t kBound = BlockingPool::kMaxThreads;
  // Eight more scans than the pool has threads: the extra ones must queue, not get threads of
  // their own.
  constexpr std::size_t kScans = kBound + 8;
  std::vector<std::shared_ptr<RecordingApp>> scans;
  auto job = std::make_shared<RecordingApp>();
  {
    const HeldMemory held_memory;
    for (std::size_t i = 0; i < kScans; ++i) {
      scans.push_back(std::make_shared<RecordingApp>());
      testing::start_call(scans.back(), "inspect_color_profiles", {{"files", {jpeg}}});
    }
    // Exactly `kBound` scans reach the memory wait, so the rest are still queued.
    EXPECT_TRUE(testing::eventually([&] { return reservations_waiting() == kBound; }));
    // Every scan thread waits for memory, yet a job gets a thread and is answered.
    testing::start_call(job, "resize_images", {{"req", request({}, {16})}});
    ASSERT_TRUE(job->wait_for_answers(1));
    EXPECT_EQ(job->messages().back().text, "null");
    // The pool never grew past its bound.
    EXPECT_EQ(threads_named("tosvik-scan"), kBound);
    EXPECT_EQ(reservations_waiting(), kBound);
  }
  const std::string report =
      nlohmann::ordered_json(
          {{"cmyk_files", json::array()}, {"untagged_rgb_files", {jpeg}}, {"invalid_profile_files", json::array()}})
          .dump();
  // After memory is freed, the queued scans run too, and every scan gets exactly one answer with
  // the same report.
  for (const auto& scan : scans) {
    ASSERT_TRUE(scan->wait_for_answers(1));
    const std::vector<HostMessage> messages = scan->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, report);
  }
}

TEST(InspectColorProfiles, ReportsTheThreeListsAlsoWhenEmpty) {
  // All three lists appear in the answer even when empty.
  EXPECT_EQ(call("inspect_color_profiles", {{"files", json::array()}}),
            ok(R"({"cmyk_files":[],"untagged_rgb_files":[],"invalid_profile_files":[]})"));
  const std::string dir = fresh_folder("inspect");
  const std::string jpeg = write_jpeg(dir, "untagged.jpg");
  const std::string cmyk =
      testing::write_temp_file("long-cmyk.jpg", testing::encode_jpeg(8, 8, testing::JpegKind::cmyk));
  // The file that does not exist is reported under `invalid_profile_files`, next to the CMYK JPEG
  // and the untagged RGB JPEG.
  EXPECT_EQ(call("inspect_color_profiles", {{"files", {jpeg, cmyk, dir + "/missing.png"}}}),
            ok(nlohmann::ordered_json({{"cmyk_files", {cmyk}},
                                       {"untagged_rgb_files", {jpeg}},
                                       {"invalid_profile_files", {dir + "/missing.png"}}})
                   .dump()));
}

}  // namespace
}  // namespace tosvik
