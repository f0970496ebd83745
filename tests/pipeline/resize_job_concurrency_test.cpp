/*
 * Runs whole resize jobs against real and generated inputs to check their concurrent behaviour.
 * The tests cover progress and completion events, cancelling at different moments, refusing a
 * second job, and recovering from a crash inside one file. They also check that the memory budget
 * and the TIFF decode lock limit how much work runs at once. Several tests block the job's worker
 * threads, either through the TIFF lock, a full memory budget or a hook. They then detect the
 * block by finding the named thread "tosvik-file-N" waiting in a futex before they act. Each test
 * inspects the outputs written beside its inputs and the events RecordingEvents collected.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/deadline.hpp"
#include "common/input_photos.hpp"
#include "pipeline/job_test_support.hpp"
#include "pipeline/memory_budget.hpp"
#include "pipeline/memory_budget_access.hpp"
#include "pipeline/process_state.hpp"
#include "pipeline/resize_job.hpp"
#include "platform/memory_status.hpp"
#include "platform/processors.hpp"

namespace tosvik {
namespace {

using test::Dimensions;
using test::RecordingEvents;

// The reason every output of a file carries when processing it threw.
constexpr const char* kInternal = "画像処理中の内部エラー。残りのファイルを続行します";

struct Input {
  std::string name;
  // Width and height of the input as stored; expected output dimensions are derived from them.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string failure;  // the reason every output fails with; empty for a good input
  // True for inputs with an Adobe RGB profile, which the completion's adobe_rgb_count must count.
  bool wide_gamut = false;
};

// A folder of generated inputs of every kind the job reads, with the reasons the bad ones fail.
struct InputFolder {
  std::string dir;
  std::vector<Input> inputs;

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Input& input : inputs) out.push_back(dir + "/" + input.name);
    return out;
  }
};

// The shared test photos, a file that does not exist, and the reasons the bad ones fail.
InputFolder mixed_inputs(const std::string& name) {
  // The expected reason for an undecodable photo is taken from decode_input itself, so it matches
  // whatever message the job reports.
  InputFolder folder{test::fresh_folder(name), {}};
  for (const testing::InputPhoto& photo : testing::write_input_photos(folder.dir)) {
    std::string failure;
    if (!photo.decodable) {
      auto decoded = decode_input(photo.path, true, 40);
      failure = decoded ? "decoded unexpectedly" : decoded.error().message;
    }
    // Decodable photos keep an empty failure; wide gamut is detected by "Adobe RGB" in the ICC
    // description, and an absent description counts as not wide.
    folder.inputs.push_back({photo.name, testing::kPhotoWidth, testing::kPhotoHeight, failure,
                             photo.icc_description.value_or("").find("Adobe RGB") != std::string::npos});
  }
  // A path that does not exist must fail with the operating system's text for ENOENT.
  folder.inputs.push_back({"missing.webp", 0, 0, "No such file or directory (os error 2)", false});
  return folder;
}

// Only the long side is compared exactly; the short side comes from scaling and may round either
// way by one pixel.
void expect_dimensions(const std::string& path, const Input& input, std::uint32_t size) {
  SCOPED_TRACE(path);
  const auto got = test::decoded_dimensions(path);
  ASSERT_TRUE(got);
  const Dimensions want = test::expected_dimensions(input.width, input.height, size);
  EXPECT_EQ(std::max(got->width, got->height), std::max(want.width, want.height));
  EXPECT_NEAR(std::min(got->width, got->height), std::min(want.width, want.height), 1.0);
}

// A set drops repeats. Together with a size check equal to total, this proves each done value from
// 1 to total appears exactly once.
std::set<std::uint32_t> done_values(const std::vector<ProgressPayload>& events) {
  std::set<std::uint32_t> values;
  for (const auto& event : events) values.insert(event.done);
  return values;
}

std::set<std::uint32_t> one_to(std::uint32_t n) {
  std::set<std::uint32_t> values;
  for (std::uint32_t i = 1; i <= n; ++i) values.insert(i);
  return values;
}

struct FormatCase {
  OutputFormat format;
  std::vector<std::uint32_t> sizes;
  bool format_only;
  // Sizes in a case may repeat or be out of order; folders are listed for the sorted unique sizes.
  std::vector<std::string> folders;  // one per effective size, ascending
  const char* extension;
};

// Sizes {40, 20, 40} become the effective sizes {20, 40}, so there are two folders and two outputs
// per input. Format-only runs use the single effective size 0.
TEST(ResizeJobConcurrency, ConvertsEveryInputKindToEveryFormatAndReportsEachOutput) {
  const FormatCase cases[] = {
      {OutputFormat::jpeg, {40, 20, 40}, false, {"JPEG_20px", "JPEG_40px"}, "jpg"},
      {OutputFormat::png, {20, 40}, false, {"PNG_20px", "PNG_40px"}, "png"},
      {OutputFormat::webp, {24}, false, {"WebP_24px"}, "webp"},
      {OutputFormat::avif, {40, 24}, false, {"AVIF_24px", "AVIF_40px"}, "avif"},
      {OutputFormat::webp, {}, true, {"WebP_fmt"}, "webp"},
      {OutputFormat::jpeg, {32}, false, {"JPEG_32px"}, "jpg"},
  };
  int run = 0;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.folders.front());
    const InputFolder folder = mixed_inputs("formats_" + std::to_string(run++));
    // Something already in an output folder is left alone.
    test::fresh_folder(folder.dir.substr(testing::temp_dir().size() + 1) + "/" + c.folders.front());
    test::write_bytes(folder.dir + "/" + c.folders.front() + "/keep.txt", Bytes{1, 2, 3});
    ResizeRequest request = test::request_for(folder.paths(), c.sizes, c.format);
    request.settings.format_only = c.format_only;
    // The skip counts come from the request: the completion must report 2 + 3 = 5 skipped.
    request.heic_skipped = 2;
    request.color_skipped = 3;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel));

    std::vector<std::uint32_t> effective = c.format_only ? std::vector<std::uint32_t>{0} : c.sizes;
    std::sort(effective.begin(), effective.end());
    effective.erase(std::unique(effective.begin(), effective.end()), effective.end());
    const std::uint32_t sizes = static_cast<std::uint32_t>(c.folders.size());
    // One output per input per effective size, failed or not: every output counts toward done and
    // total.
    const std::uint32_t total = static_cast<std::uint32_t>(folder.inputs.size()) * sizes;
    const auto progress = events.progress_events();
    ASSERT_EQ(progress.size(), total);
    EXPECT_EQ(done_values(progress), one_to(total));
    for (const auto& event : progress) EXPECT_EQ(event.total, total);

    const auto complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_FALSE(complete[0].cancelled);
    EXPECT_EQ(complete[0].done, total);
    EXPECT_EQ(complete[0].skipped, 5u);
    EXPECT_EQ(complete[0].adobe_rgb_count,
              static_cast<std::uint32_t>(std::count_if(folder.inputs.begin(), folder.inputs.end(),
                                                       [](const Input& input) { return input.wide_gamut; })));
    // The shared test photos include at least one Adobe RGB photo, so the count is never trivially
    // zero.
    EXPECT_GE(complete[0].adobe_rgb_count, 1u);

    std::map<std::string, std::vector<std::string>> reasons;
    for (const ErrorEntry& entry : complete[0].errors) reasons[entry.file].push_back(entry.reason);
    std::size_t failed_inputs = 0;
    for (const Input& input : folder.inputs) {
      const std::string path = folder.dir + "/" + input.name;
      const std::string stem = input.name.substr(0, input.name.rfind('.'));
      for (std::size_t s = 0; s < c.folders.size(); ++s) {
        const std::string output = folder.dir + "/" + c.folders[s] + "/" + stem + "." + c.extension;
        if (input.failure.empty()) {
          expect_dimensions(output, input, effective[s]);
        } else {
          EXPECT_FALSE(test::fs::exists(output)) << output;
        }
      }
      if (input.failure.empty()) {
        EXPECT_EQ(reasons.count(path), 0u) << path << ": " << (reasons.count(path) ? reasons[path][0] : "");
      } else {
        ++failed_inputs;
        // A bad input fails every size with the same reason, giving one error entry per size.
        EXPECT_EQ(reasons[path], std::vector<std::string>(sizes, input.failure)) << path;
      }
    }
    EXPECT_EQ(complete[0].errors.size(), failed_inputs * sizes);
    EXPECT_EQ(test::read_bytes(folder.dir + "/" + c.folders.front() + "/keep.txt"), (Bytes{1, 2, 3}));
  }
  // Every reservation taken during the runs must have been returned by the end.
  EXPECT_EQ(process_memory_budget().in_use(), 0u);
}

// Inputs photo_00.jpg ... of a small JPEG.
std::vector<std::string> jpeg_inputs(const std::string& name, int count) {
  // Every file is a copy of one small encoded JPEG, named photo_100.jpg and upward.
  const std::string dir = test::fresh_folder(name);
  const Bytes jpeg = testing::encode_jpeg_image(testing::quadrant_image(24, 16));
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(dir + "/photo_" + std::to_string(100 + i) + ".jpg");
    test::write_bytes(paths.back(), jpeg);
  }
  return paths;
}

// A flag already set before the start means no file is claimed, no progress is sent and no output
// folder is created. The one completion still arrives, marked cancelled.
TEST(ResizeJobConcurrency, CancelBeforeTheStartConvertsNothing) {
  const auto files = jpeg_inputs("cancel_before", 4);
  RecordingEvents events;
  CancelFlag cancel{true};
  ASSERT_TRUE(run_resize_job(events, test::request_for(files, {16}), cancel));
  EXPECT_TRUE(events.progress_events().empty());
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(complete[0].cancelled);
  EXPECT_EQ(complete[0].done, 0u);
  EXPECT_FALSE(test::fs::exists(test::fs::path(files[0]).parent_path() / "JPEG_16px"));
}

// Cancel is set on the first progress event, yet each file already claimed finishes both of its
// sizes. Every file that appears in progress therefore appears exactly twice, and fewer than all
// 30 × 2 outputs are made.
TEST(ResizeJobConcurrency, CancelDuringARunFinishesEveryClaimedFileAndStops) {
  const auto files = jpeg_inputs("cancel_during", 30);
  RecordingEvents events;
  CancelFlag cancel{false};
  events.on_progress = [&](const ProgressPayload&) { cancel.store(true); };
  ASSERT_TRUE(run_resize_job(events, test::request_for(files, {8, 16}), cancel));
  const auto progress = events.progress_events();
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(complete[0].cancelled);
  EXPECT_EQ(complete[0].done, progress.size());
  EXPECT_LT(complete[0].done, 60u);
  std::map<std::string, int> per_file;
  for (const auto& event : progress) ++per_file[event.current_file];
  for (const auto& [file, count] : per_file) EXPECT_EQ(count, 2) << file;
}

// Holding the TIFF lock keeps the single worker blocked after it has claimed the file. Cancel is
// set while it waits, and the lock is released when the scope ends.
TEST(ResizeJobConcurrency, TiffClaimedBeforeTheCancelIsSkippedOnceItHasTheTiffLock) {
  test::fresh_folder("claimed_tiff");
  const std::string tiff = testing::write_tiff("claimed_tiff/scan.tif", testing::TiffFixture{});
  RecordingEvents events;
  CancelFlag cancel{false};
  Status ran;
  std::jthread job;
  {
    auto tiff_lock = tiff_decode_lock().lock();
    job = std::jthread([&] { ran = run_resize_job(events, test::request_for({tiff}, {8}), cancel); });
    // The one worker has claimed the file and waits for the lock.
    EXPECT_TRUE(testing::eventually([] { return testing::thread_waits_in_futex("tosvik-file-0"); }));
    cancel.store(true);
  }
  job.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(events.progress_events().empty());
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(complete[0].cancelled);
  EXPECT_EQ(complete[0].done, 0u);
  // A claimed file that sees the cancel once it gets the lock makes no output, so the output
  // folder is never created.
  EXPECT_FALSE(test::fs::exists(test::fs::path(tiff).parent_path() / "JPEG_8px"));
}

TEST(ResizeJobConcurrency, CancelDuringJpegDecodesOfSeveralScansFinishesEveryTakenFile) {
  const std::string dir = test::fresh_folder("cancel_in_decode");
  const Bytes progressive = testing::encode_test_jpeg(64, 48, TJFLAG_PROGRESSIVE);
  // A cut stream fails the scaled decode on its warning and converts through the general
  // decoder; it comes first, so that a worker takes it on any machine.
  Bytes cut = progressive;
  // Cutting the stream to two thirds leaves a JPEG that the scaled decoder warns about.
  cut.resize(cut.size() * 2 / 3);
  std::vector<std::string> files = {dir + "/cut.jpg"};
  test::write_bytes(files.back(), cut);
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir + "/scans_" + std::to_string(i) + ".jpg");
    test::write_bytes(files.back(), testing::with_extra_scans(progressive, 40));
  }
  const std::uint32_t processors = logical_processor_count();
  // Expected workers: the processor count (2 when it is unknown), capped by the four files. Each
  // of them takes one file.
  const std::size_t workers = std::min<std::size_t>(processors == 0 ? 2 : processors, files.size());
  RecordingEvents events;
  CancelFlag cancel{false};
  Status ran;
  std::jthread job;
  // With the budget full, every worker has taken a file and waits for its memory; the decodes
  // begin once the cancel is set.
  MemoryBudgetTestAccess::occupy(process_memory_budget(), kMaxBudgetLimit);
  job = std::jthread([&] { ran = run_resize_job(events, test::request_for(files, {8, 16}), cancel); });
  EXPECT_TRUE(testing::eventually([&] {
    for (std::size_t i = 0; i < workers; ++i) {
      if (!testing::thread_waits_in_futex("tosvik-file-" + std::to_string(i))) return false;
    }
    return true;
  }));
  cancel.store(true);
  // Releasing the budget lets the waiting workers reserve memory, decode and finish the files they
  // took despite the cancel.
  process_memory_budget().release(kMaxBudgetLimit);
  job.join();
  EXPECT_TRUE(ran);
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  // gtest evaluates the streamed message only when the expectation fails, so errors[0] is read
  // only when errors is not empty.
  EXPECT_TRUE(complete[0].errors.empty()) << complete[0].errors[0].file << ": " << complete[0].errors[0].reason;
  // Each taken file is finished at both sizes and no other file is started, so done is two per
  // worker.
  EXPECT_EQ(complete[0].done, 2 * workers);
  std::map<std::string, int> per_file;
  for (const auto& event : events.progress_events()) ++per_file[event.current_file];
  EXPECT_EQ(per_file.size(), workers);
  EXPECT_EQ(per_file["cut.jpg"], 2);
  for (const auto& [file, count] : per_file) EXPECT_EQ(count, 2) << file;
  EXPECT_TRUE(test::fs::exists(test::fs::path(dir) / "JPEG_16px" / "cut.jpg"));
}

// Cancel set on the last progress, after every output is done, does not turn the run into a
// cancelled one.
TEST(ResizeJobConcurrency, CancelAfterTheLastOutputIsNotACancelledRun) {
  const auto files = jpeg_inputs("cancel_after", 3);
  RecordingEvents events;
  CancelFlag cancel{false};
  events.on_progress = [&](const ProgressPayload& payload) {
    if (payload.done == payload.total) cancel.store(true);
  };
  ASSERT_TRUE(run_resize_job(events, test::request_for(files, {16}), cancel));
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_FALSE(complete[0].cancelled);
  EXPECT_EQ(complete[0].done, 3u);
}

// The first job's hook parks it inside its output until the second attempt has been made. This
// keeps the slot busy for the whole check.
TEST(ResizeJobConcurrency, SecondJobIsRefusedWhileOneRuns) {
  const auto files = jpeg_inputs("second_job", 2);
  std::latch first_running(1);
  std::latch second_tried(1);
  RoadHooks hooks;
  hooks.before_output = [&](std::string_view, std::uint32_t) {
    first_running.count_down();
    second_tried.wait();
  };
  RecordingEvents first_events;
  // The slot owns the right to run; its cancel flag is the one the first run is given.
  auto slot = begin_resize_job();
  ASSERT_TRUE(slot);
  std::jthread first([&] {
    EXPECT_TRUE(run_resize_job(first_events, test::request_for({files[0]}, {16}), slot->cancel_flag(), hooks));
  });
  first_running.wait();
  auto refused_slot = begin_resize_job();
  ASSERT_FALSE(refused_slot);
  EXPECT_EQ(refused_slot.error().message, "別の変換を実行中です");
  RecordingEvents second_events;
  CancelFlag cancel{false};
  // A job started without a slot while another runs is refused outright with the same busy message
  // and sends no events.
  auto refused_run = run_resize_job(second_events, test::request_for({files[1]}, {16}), cancel);
  ASSERT_FALSE(refused_run);
  EXPECT_EQ(refused_run.error().message, "別の変換を実行中です");
  EXPECT_TRUE(second_events.progress_events().empty());
  EXPECT_TRUE(second_events.complete_events().empty());
  // Releasing the hook lets the first job finish normally, uncancelled.
  second_tried.count_down();
  first.join();
  EXPECT_EQ(first_events.complete_events().size(), 1u);
  EXPECT_FALSE(first_events.complete_events()[0].cancelled);
}

struct CrashCase {
  const char* name;
  std::vector<std::uint32_t> sizes;
};

// The thrown exception is caught per file: the job completes, every output still counts toward
// done, and the other files convert.
TEST(ResizeJobConcurrency, CrashInOneFileFailsItsOutputsAndTheJobGoesOn) {
  const CrashCase cases[] = {{"crash_single", {16}}, {"crash_multi", {8, 12, 16}}};
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto files = jpeg_inputs(c.name, 3);
    RoadHooks hooks;
    // The crash comes at the last size, after the file's other outputs were written.
    hooks.before_output = [&](std::string_view path, std::uint32_t size) {
      // Throwing at the last size means the earlier sizes of that file were already produced.
      if (path == files[1] && size == c.sizes.back()) throw std::runtime_error("injected crash");
    };
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, test::request_for(files, c.sizes), cancel, hooks));
    const auto complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].done, 3 * c.sizes.size());
    // Even the sizes written before the throw are reported as errors, one per size, all with the
    // internal-error reason.
    ASSERT_EQ(complete[0].errors.size(), c.sizes.size());
    for (const ErrorEntry& entry : complete[0].errors) {
      EXPECT_EQ(entry.file, files[1]);
      EXPECT_EQ(entry.reason, kInternal);
    }
    const test::fs::path dir = test::fs::path(files[0]).parent_path();
    for (const int i : {0, 2}) {
      const std::string stem = test::fs::path(files[i]).stem().string();
      for (const std::uint32_t size : c.sizes) {
        EXPECT_TRUE(
            test::decoded_dimensions((dir / ("JPEG_" + std::to_string(size) + "px") / (stem + ".jpg")).string()));
      }
    }
    EXPECT_EQ(process_memory_budget().in_use(), 0u);
  }
}

// A small JPEG whose header claims 9000 x 9000 pixels: its reservation is about 2 GB.
Bytes jpeg_claiming_9000_square() {
  Bytes jpeg = testing::encode_jpeg_image(testing::quadrant_image(8, 8));
  // Starts after the SOI marker and stops so that index i + 8 stays inside the buffer.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // FF C0 is the baseline SOF0 marker. After it come the two-byte length, one precision byte,
    // then the big-endian height at i + 5 and width at i + 7, which are overwritten here.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0x23;
      jpeg[i + 6] = 0x28;
      jpeg[i + 7] = 0x23;
      jpeg[i + 8] = 0x28;
      break;
    }
  }
  return jpeg;
}

// Ten files each claim 9000 × 9000 pixels, so their reservations are large. The hook counts how
// many decodes run at once and checks the budget never exceeds its limit.
TEST(ResizeJobConcurrency, MemoryBudgetBoundsHowManyFilesAreDecodedAtOnce) {
  const std::string dir = test::fresh_folder("budget_bound");
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir + "/big_" + std::to_string(i) + ".jpg");
    test::write_bytes(files.back(), jpeg_claiming_9000_square());
  }
  // The same estimate the job reserves per file, from the file's size and the claimed dimensions.
  const std::uint64_t per_file = estimate_file_memory(test::read_bytes(files[0]).size(), ImageDimensions{9000, 9000});
  const std::uint64_t limit = memory_budget_limit(query_memory_status());
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<bool> over_limit{false};
  RoadHooks hooks;
  hooks.decode = [&](const std::string&, bool, std::uint32_t) -> Result<DecodedImage> {
    const int now = active.fetch_add(1) + 1;
    int seen = most.load();
    // Raises most to now unless another thread has already stored a larger value;
    // compare_exchange_weak reloads seen when it fails.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    if (process_memory_budget().in_use() > limit) over_limit.store(true);
    // The sleep keeps each decode active long enough for concurrent decodes to overlap and be
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    active.fetch_sub(1);
    // Failing every decode keeps the test from doing real 9000-pixel work, and gives exactly one
    // error per file.
    return fail("decoded elsewhere");
  };
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for(files, {100}), cancel, hooks));
  EXPECT_FALSE(over_limit.load());
  EXPECT_GE(most.load(), 1);
  // No more files decode at once than the limit has room for at the per-file estimate.
  EXPECT_LE(static_cast<std::uint64_t>(most.load()), limit / per_file);
  ASSERT_EQ(events.complete_events().size(), 1u);
  EXPECT_EQ(events.complete_events()[0].errors.size(), files.size());
  EXPECT_EQ(process_memory_budget().in_use(), 0u);
}

// Six TIFFs and four JPEGs at once. The hook records each thread's name and flags any overlap of
// two TIFF decodes, which the TIFF lock must prevent.
TEST(ResizeJobConcurrency, WorkersAreNamedAndTiffInputsAreTakenOneAtATime) {
  const std::string name = "tiff_lock";
  const std::string dir = test::fresh_folder(name);
  std::vector<std::string> files;
  testing::TiffFixture fixture;
  for (int i = 0; i < 6; ++i)
    files.push_back(testing::write_tiff(name + "/scan_" + std::to_string(i) + ".tif", fixture));
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir + "/photo_" + std::to_string(i) + ".jpg");
    test::write_bytes(files.back(), testing::encode_jpeg_image(testing::quadrant_image(8, 8)));
  }
  std::atomic<int> tiffs_active{0};
  std::atomic<bool> overlapped{false};
  std::mutex names_mutex;
  std::set<std::string> thread_names;
  RoadHooks hooks;
  hooks.decode = [&](const std::string& path, bool, std::uint32_t) -> Result<DecodedImage> {
    // Linux thread names are at most 15 characters plus the terminating NUL, so 16 bytes hold any
    // name.
    char thread_name[16] = {};
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    {
      // Decodes run on several workers at once, so the shared set is guarded.
      std::lock_guard lock(names_mutex);
      thread_names.insert(thread_name);
    }
    if (!is_tiff_path(path)) return fail("not decoded");
    if (tiffs_active.fetch_add(1) != 0) overlapped.store(true);
    // A short sleep gives a second TIFF decode the chance to overlap, were the lock not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tiffs_active.fetch_sub(1);
    return fail("not decoded");
  };
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for(files, {8}, OutputFormat::png), cancel, hooks));
  EXPECT_FALSE(overlapped.load());
  const std::uint32_t workers = worker_count(logical_processor_count(), OutputFormat::png, files.size());
  ASSERT_FALSE(thread_names.empty());
  for (const std::string& thread_name : thread_names) {
    bool known = false;
    // Every name seen must be one of "tosvik-file-0" to "tosvik-file-(workers-1)".
    for (std::uint32_t i = 0; i < workers; ++i) known = known || thread_name == "tosvik-file-" + std::to_string(i);
    EXPECT_TRUE(known) << thread_name;
  }
}

}  // namespace
}  // namespace tosvik
