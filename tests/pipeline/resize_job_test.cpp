/*
 * Tests single resize jobs from request to files on disk. The tests cover the summary and log
 * lines, the worker count, size validation, deduplication of paths and sizes, and the run and TIFF
 * locks. They also cover failures that stay within one input, which metadata outputs carry, and
 * how output folders and temporary files are handled. Most tests build inputs in a fresh folder,
 * call run_resize_job with RecordingEvents, optionally with RoadHooks that observe or replace
 * decoding and writing, and then inspect the completion event, the captured log and the files
 * written beside the inputs.
 */
#include "pipeline/resize_job.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/descriptor_limit.hpp"
#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_profiles.hpp"
#include "common/writer_under_way.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/jpeg_app1.hpp"
#include "pipeline/job_test_support.hpp"
#include "pipeline/memory_budget.hpp"
#include "pipeline/output_naming.hpp"
#include "pipeline/output_production.hpp"
#include "pipeline/process_state.hpp"
#include "platform/os_error.hpp"
#include "platform/processors.hpp"

namespace tosvik {
namespace {

using test::RecordingEvents;

// Message run_resize_job returns when another job holds the run lock.
constexpr const char* kBusy = "別の変換を実行中です";
// Message run_resize_job returns when the resize sizes fall outside the accepted range.
constexpr const char* kBadSizes = "リサイズ寸法は1〜10000にしてください";

// Seconds are printed with two decimals and the rate as done/seconds with one decimal: 6/2.0 gives
// 3.0, 5/1.23456 gives 4.05 and prints 4.1, 5/0 gives inf and 0/0 gives NaN.
TEST(ResizeJobSummary, FormatsCountsSecondsAndRate) {
  struct Case {
    std::uint32_t done, heic, color;
    std::size_t errors;
    std::uint32_t wide;
    double seconds;
    const char* tail;  // from "合計"
  };
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {6, 1, 2, 0, 1, 2.0, "合計 2.00s (3.0 files/s)"}, {5, 0, 0, 1, 0, 1.23456, "合計 1.23s (4.1 files/s)"},
      {0, 0, 0, 0, 0, 0.5, "合計 0.50s (0.0 files/s)"}, {5, 0, 0, 0, 0, 0.0, "合計 0.00s (inf files/s)"},
      {0, 0, 0, 0, 0, 0.0, "合計 0.00s (NaN files/s)"}, {1, kMax, 1, 0, 0, 1.0, "合計 1.00s (1.0 files/s)"},
  };
  for (const Case& c : cases) {
    const std::string line = summary_line(c.done, c.heic, c.color, c.errors, c.wide, c.seconds);
    SCOPED_TRACE(line);
    // The skipped total is heic plus color, held at the uint32 maximum: the case with kMax + 1
    // prints kMax.
    const std::uint64_t skipped = std::min<std::uint64_t>(std::uint64_t{c.heic} + c.color, kMax);
    EXPECT_EQ(line, fmt::format("[kelmo] 完了: {}件処理 / {}件スキップ（HEIC:{}件、色管理:{}件）/ {}件エラー / "
                                "AdobeRGB:{}件  {}",
                                c.done, skipped, c.heic, c.color, c.errors, c.wide, c.tail));
  }
}

// Read from the table: the count is the processor count (2 when it is 0), capped by 24 for JPEG
// and 8 for the other formats, and never above the number of files. Zero files give zero workers.
TEST(ResizeJobWorkers, CountIsBoundedByProcessorsFormatAndFiles) {
  struct Case {
    std::uint32_t processors;
    OutputFormat format;
    std::size_t files;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {32, OutputFormat::jpeg, 2, 2},  {32, OutputFormat::jpeg, 40, 24}, {32, OutputFormat::png, 40, 8},
      {32, OutputFormat::webp, 40, 8}, {32, OutputFormat::avif, 40, 8},  {0, OutputFormat::jpeg, 40, 2},
      {0, OutputFormat::png, 1, 1},    {8, OutputFormat::jpeg, 0, 0},    {3, OutputFormat::jpeg, 40, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_count(c.processors, c.format, c.files), c.expected)
        << c.processors << " processors, " << c.files << " files";
  }
}

// A 24 × 16 JPEG alone in a fresh folder, since outputs are written into folders beside the input.
std::string one_jpeg(const std::string& folder, const std::string& name = "photo.jpg") {
  const std::string path = test::fresh_folder(folder) + "/" + name;
  test::write_bytes(path, testing::encode_jpeg_image(testing::quadrant_image(24, 16)));
  return path;
}

// Without format_only the sizes must be non-empty, each from 1 to 10000 (0 or 10001 refuses the
// whole request). With format_only the sizes are not checked at all.
TEST(ResizeJobRequest, SizesOutsideTheRangeAreRefusedUnlessOnlyTheFormatChanges) {
  struct Case {
    std::vector<std::uint32_t> sizes;
    bool format_only;
    bool accepted;
  };
  const Case cases[] = {
      {{}, false, false}, {{0, 800}, false, false}, {{10001}, false, false}, {{10000}, false, true},
      {{1}, false, true}, {{}, true, true},         {{0}, true, true},       {{20000}, true, true},
  };
  const std::string input = one_jpeg("size_rules");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + (c.format_only ? " format only" : ""));
    ResizeRequest request = test::request_for({input}, c.sizes);
    request.settings.format_only = c.format_only;
    RecordingEvents events;
    CancelFlag cancel{false};
    auto result = run_resize_job(events, request, cancel);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_EQ(events.complete_events().size(), 1u);
      // A single input gives a single output, also in format-only mode, where there is one
      // effective size.
      EXPECT_EQ(events.progress_events().size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, kBadSizes);
      // A refused request sends no event at all, not even a completion.
      EXPECT_TRUE(events.progress_events().empty());
      EXPECT_TRUE(events.complete_events().empty());
    }
  }
}

// {a, b, a} and {20, 10, 20, 10} become two files at sizes 10 then 20: four outputs, and a total
// of 4 in every progress event.
TEST(ResizeJobRequest, RepeatedPathsAndSizesAreWorkedOnceInAscendingOrder) {
  const std::string a = one_jpeg("repeats", "a.jpg");
  const std::string b = test::fs::path(a).parent_path().string() + "/b.jpg";
  test::write_bytes(b, test::read_bytes(a));
  std::mutex mutex;
  std::map<std::string, std::vector<std::uint32_t>> sizes_by_file;
  RoadHooks hooks;
  // The hook runs on worker threads, hence the lock; each file's sizes are recorded in the order
  // they were produced.
  hooks.before_output = [&](std::string_view path, std::uint32_t size) {
    std::lock_guard lock(mutex);
    sizes_by_file[std::string(path)].push_back(size);
  };
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for({a, b, a}, {20, 10, 20, 10}), cancel, hooks));
  EXPECT_EQ(sizes_by_file, (std::map<std::string, std::vector<std::uint32_t>>{{a, {10, 20}}, {b, {10, 20}}}));
  const auto progress = events.progress_events();
  ASSERT_EQ(progress.size(), 4u);
  for (const auto& event : progress) EXPECT_EQ(event.total, 4u);
  // a.jpg keeps its own stem: the repeat is gone before the names are planned.
  EXPECT_TRUE(test::fs::exists(test::fs::path(a).parent_path() / "JPEG_10px" / "a.jpg"));
}

// An output folder is opened when its output is written: a link that has taken its name by then
// (here just before the output is made) leads nothing elsewhere, in either mode; the output fails
// with the folder's name.
TEST(ResizeJobOutput, AnOutputFolderSwappedForALinkBeforeItsOutputFailsThatOutputAlone) {
  // The run is repeated for both overwrite policies, with the same expectations for each.
  for (const OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const std::string input = one_jpeg(fmt::format("swapped-{}", static_cast<int>(policy)));
    const test::fs::path folder = test::fs::path(input).parent_path();
    const std::string output = (folder / "JPEG_16px").string();
    const std::string elsewhere = (folder / "elsewhere").string();
    const std::string link = (folder / "link").string();
    test::fs::create_directory(output);
    test::fs::create_directory(elsewhere);
    test::write_bytes(output + "/photo.jpg", Bytes{1});
    test::write_bytes(elsewhere + "/photo.jpg", Bytes{2});
    test::fs::create_symlink(elsewhere, link);
    RoadHooks hooks;
    hooks.before_output = [&](std::string_view, std::uint32_t size) {
      // RENAME_EXCHANGE swaps the two names atomically: JPEG_16px becomes the symlink to
      // elsewhere, and the real folder moves to the name link.
      if (size == 16) ::renameat2(AT_FDCWD, output.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    };
    ResizeRequest request = test::request_for({input}, {8, 16});
    request.settings.overwrite_policy = policy;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel, hooks));
    ASSERT_EQ(events.complete_events().size(), 1u);
    const std::vector<ErrorEntry> errors = events.complete_events()[0].errors;
    ASSERT_EQ(errors.size(), 1u);
    // The reason is the operating system's ENOTDIR text followed by the output folder's path.
    EXPECT_EQ(errors[0].reason, fmt::format("{}: {}", os_error_text(ENOTDIR), output));
    EXPECT_TRUE(test::fs::is_symlink(output));
    // Nothing was written through the link: elsewhere still holds only its own file with its own
    // byte.
    EXPECT_EQ(test::file_names_in(elsewhere), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(test::read_bytes(elsewhere + "/photo.jpg"), Bytes{2});
    // The folder, now at the link's name, is as it was; the other size's output is written.
    EXPECT_EQ(test::file_names_in(link), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(test::read_bytes(link + "/photo.jpg"), Bytes{1});
    // The 8 px output was written before the swap. 24 × 16 scaled to a long side of 8 gives 8 × 5.
    EXPECT_EQ(test::decoded_dimensions((folder / "JPEG_8px" / "photo.jpg").string()), (test::Dimensions{8, 5}));
  }
}

// Each format is produced twice, more than a second apart, and the two runs must give identical
// bytes.
TEST(ResizeJobOutput, TheSameInputAndSettingsGiveTheSameBytesOnEveryRun) {
  // The untagged input is assigned the sRGB profile, which is built anew for every file.
  const std::string input = one_jpeg("reproducible");
  const test::fs::path folder = test::fs::path(input).parent_path();
  struct Output {
    OutputFormat format;
    std::string path;
  };
  const Output outputs[] = {{OutputFormat::jpeg, (folder / "JPEG_16px/photo.jpg").string()},
                            {OutputFormat::png, (folder / "PNG_16px/photo.png").string()},
                            {OutputFormat::webp, (folder / "WebP_16px/photo.webp").string()},
                            {OutputFormat::avif, (folder / "AVIF_16px/photo.avif").string()}};
  auto run_every_format = [&] {
    std::vector<Bytes> written;
    for (const Output& output : outputs) {
      RecordingEvents events;
      CancelFlag cancel{false};
      EXPECT_TRUE(run_resize_job(events, test::request_for({input}, {16}, output.format), cancel));
      written.push_back(test::read_bytes(output.path));
    }
    return written;
  };
  const std::vector<Bytes> first = run_every_format();
  // Anything stamped with the time, to the second, would differ now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::vector<Bytes> second = run_every_format();
  std::vector<std::string> paths;
  for (const Output& output : outputs) paths.push_back(output.path);
  const auto facts = testing::read_metadata_facts(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // Every output carries an ICC profile, the sRGB profile assigned to the untagged input.
    EXPECT_TRUE(facts.at(paths[i]).icc_description);
    EXPECT_FALSE(first[i].empty());
    EXPECT_EQ(first[i], second[i]);
  }
}

TEST(ResizeJobRequest, EmptyFileListCompletesWithNothingDone) {
  RecordingEvents events;
  // The cancel flag is already set, yet with no files there is nothing to cancel, so the
  // completion is not marked cancelled.
  CancelFlag cancel{true};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_resize_job(events, test::request_for({}, {800}), cancel));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[kelmo] 完了: 0件処理 / 0件スキップ（HEIC:0件、色管理:0件）/ 0件エラー / AdobeRGB:0件  合計 "),
            std::string::npos)
      << log;
  // The rate for zero files done in a non-zero time prints as 0.0.
  EXPECT_NE(log.find(" (0.0 files/s)\n"), std::string::npos) << log;
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_FALSE(complete[0].cancelled);
  EXPECT_EQ(complete[0].done, 0u);
  EXPECT_TRUE(complete[0].errors.empty());
}

TEST(ResizeJobLog, FailedOutputsAreLoggedWithFileSizeAndReason) {
  const std::string good = one_jpeg("log_lines", "good.jpg");
  const std::string missing = test::fs::path(good).parent_path().string() + "/gone.jpg";
  // Two inputs at two sizes: four outputs done, of which the missing file's two fail.
  ResizeRequest request = test::request_for({good, missing}, {12, 8});
  request.heic_skipped = 1;
  request.color_skipped = 2;
  RecordingEvents events;
  CancelFlag cancel{false};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_resize_job(events, request, cancel));
  const std::string log = ::testing::internal::GetCapturedStdout();
  // Each failed output has its own line with the file name, the size and the reason, and the
  // summary counts the skips from the request.
  for (const char* line :
       {"[kelmo] ERROR gone.jpg → 8px  No such file or directory (os error 2)\n",
        "[kelmo] ERROR gone.jpg → 12px  No such file or directory (os error 2)\n",
        "[kelmo] 完了: 4件処理 / 3件スキップ（HEIC:1件、色管理:2件）/ 2件エラー / AdobeRGB:0件  合計 "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  }
  const std::string pool_line = fmt::format("[kelmo] 並列プール: {}スレッド\n", data_parallel_pool_size());
  // The first line of the log names the data-parallel pool size, before any per-file line.
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), pool_line) << "the pool-size line comes first";
}

// The log tells which rule refused an input's EXIF; the error entry keeps the user's message.
TEST(ResizeJobLog, RefusedExifIsLoggedWithTheRuleThatRefusedIt) {
  const std::string folder = test::fresh_folder("log_exif_rule");
  const std::string input = folder + "/big.webp";
  Bytes webp = testing::encode_webp(24, 16, false);
  const Bytes exif = testing::exif_too_large_to_keep();
  // A WebP EXIF chunk is its four-character code, a little-endian payload size, then the payload.
  append_bytes(webp, text_as_bytes("EXIF")), append_u32le(webp, static_cast<std::uint32_t>(exif.size()));
  append_bytes(webp, exif);
  // The RIFF size at offset 4 covers everything after the first eight bytes, so it is rewritten
  // after the chunk is appended.
  store_u32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8), Endian::little);
  test::write_bytes(input, webp);
  ResizeRequest request = test::request_for({input}, {8});
  request.settings.keep_metadata = MetadataMode::all;
  RecordingEvents events;
  CancelFlag cancel{false};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_resize_job(events, request, cancel));
  const std::string log = ::testing::internal::GetCapturedStdout();
  // The log line adds the rule that refused the EXIF, with the payload limit formatted in, after
  // the user's message.
  const std::string line = fmt::format("[kelmo] ERROR big.webp → 8px  {}: {}\n", exif_unusable_message,
                                       fmt::format(kExifOverLimit, kMaxExifPayload));
  EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  ASSERT_EQ(complete[0].errors.size(), 1u);
  // The error entry keeps only the user's message, without the rule.
  EXPECT_EQ(complete[0].errors[0].reason, exif_unusable_message);
}

TEST(ResizeJobRunLock, BusyRunLockRefusesTheJobWithoutAnyEvent) {
  const std::string input = one_jpeg("run_lock_busy");
  RecordingEvents events;
  CancelFlag cancel{false};
  {
    // Holding the run lock here makes the job see another run in progress.
    auto held = resize_run_lock().lock();
    auto refused = run_resize_job(events, test::request_for({input}, {16}), cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kBusy);
  }
  EXPECT_TRUE(events.progress_events().empty());
  EXPECT_TRUE(events.complete_events().empty());
  // Once the lock is released, the same request runs.
  EXPECT_TRUE(run_resize_job(events, test::request_for({input}, {16}), cancel));
}

// A lock that was held while an exception passed through it stays poisoned, and each later job is
// refused as busy.
TEST(ResizeJobRunLockDeathTest, PoisonedRunLockRefusesEveryLaterJob) {
  // The threadsafe style re-runs the test binary for the child, so the lock state set up in the
  // child is its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string input = one_jpeg("run_lock_poisoned");
  EXPECT_EXIT(
      {
        try {
          auto held = resize_run_lock().lock();
          throw std::runtime_error("run crashed");
        } catch (const std::runtime_error&) {
        }
        RecordingEvents events;
        CancelFlag cancel{false};
        for (int i = 0; i < 2; ++i) {
          auto refused = run_resize_job(events, test::request_for({input}, {16}), cancel);
          // Exit code 1 means a run was not refused, or was refused with another message; 2 means
          // events were sent anyway.
          if (refused || refused.error().message != kBusy) std::_Exit(1);
        }
        std::_Exit(events.progress_events().empty() && events.complete_events().empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Unlike the run lock, a poisoned TIFF lock is taken as usual: the TIFF converts without errors.
TEST(ResizeJobRunLock, PoisonedTiffLockIsUsedAsIfSound) {
  try {
    auto held = tiff_decode_lock().lock();
    throw std::runtime_error("TIFF worker crashed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(tiff_decode_lock().is_poisoned());
  test::fresh_folder("poisoned_tiff");
  testing::TiffFixture fixture;
  fixture.width = 20;
  fixture.height = 10;
  const std::string path = testing::write_tiff("poisoned_tiff/scan.tiff", fixture);
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for({path}, {10}), cancel));
  ASSERT_EQ(events.complete_events().size(), 1u);
  EXPECT_TRUE(events.complete_events()[0].errors.empty());
  EXPECT_TRUE(test::decoded_dimensions(test::fs::path(path).parent_path().string() + "/JPEG_10px/scan.jpg"));
}

TEST(ResizeJobWorkers, FaultEscapingAWorkerFailsTheJobWithoutCompletion) {
  const std::string first = one_jpeg("worker_fault", "a.jpg");
  const std::string dir = test::fs::path(first).parent_path().string();
  std::vector<std::string> files{first};
  for (const char* name : {"b.jpg", "c.jpg"}) {
    files.push_back(dir + "/" + name);
    test::write_bytes(files.back(), test::read_bytes(first));
  }
  RecordingEvents events;
  // The exception is thrown from the progress callback on a worker, outside the per-file handling,
  // so it escapes the worker.
  events.on_progress = [](const ProgressPayload&) { throw std::runtime_error("worker fault"); };
  CancelFlag cancel{false};
  ::testing::internal::CaptureStdout();
  auto result = run_resize_job(events, test::request_for(files, {8}), cancel);
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  // The job fails as a whole with the worker-error message, sends no completion and logs no
  // summary line.
  EXPECT_EQ(result.error().message, "ファイル処理ワーカーで内部エラーが発生しました");
  EXPECT_TRUE(events.complete_events().empty());
  EXPECT_EQ(log.find("完了"), std::string::npos) << log;
  EXPECT_EQ(process_memory_budget().in_use(), 0u);
  // The run lock was left cleanly: the next job runs.
  RecordingEvents next_events;
  // The run lock was released normally after the fault, so the next job runs.
  EXPECT_TRUE(run_resize_job(next_events, test::request_for({first}, {8}), cancel));
}

TEST(ResizeJobFileRoad, OversizedInputFailsEverySizeWithTheLimitMessage) {
  const std::string dir = test::fresh_folder("oversized");
  const std::string path = dir + "/huge.png";
  test::write_bytes(path, test::png_photo(8, 8));
  // truncate extends the 8 × 8 PNG to 513 MiB as a sparse file. This is one MiB over the 512 MiB
  // input limit, without writing the data.
  ASSERT_EQ(::truncate(path.c_str(), 513LL * 1024 * 1024), 0);  // sparse: nothing is really written
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for({path}, {10, 20, 30}), cancel));
  EXPECT_EQ(events.progress_events().size(), 3u);
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].done, 3u);
  ASSERT_EQ(complete[0].errors.size(), 3u);
  // The size check fails each of the three sizes with the same limit message, and each one still
  // counts as done.
  for (const ErrorEntry& entry : complete[0].errors) {
    EXPECT_EQ(entry.file, path);
    EXPECT_EQ(entry.reason, "入力ファイルが上限（512MiB）を超えています");
  }
}

// An AVIF whose container declares 9000 x 9000 around a smaller frame.
Bytes avif_declaring_more_than_its_frame() {
  Bytes avif = testing::encode_avif(testing::quadrant_image(32, 24), {});
  const char* ispe = "ispe";
  // at is the offset of the four-character type "ispe"; the box's size field sits four bytes
  // before it.
  const auto at = static_cast<std::size_t>(std::search(avif.begin(), avif.end(), ispe, ispe + 4) - avif.begin());
  // After the type come four bytes of version and flags, then the big-endian width at at + 8 and
  // height at at + 12.
  store_u32(avif, at + 8, 9000, Endian::big);
  store_u32(avif, at + 12, 9000, Endian::big);
  return avif;
}

// An interlaced 8000 x 8000 RGBA PNG of 16 bits whose image data holds the first pass only.
Bytes png_holding_only_its_first_pass() {
  Bytes ihdr;
  append_u32be(ihdr, 8000);
  append_u32be(ihdr, 8000);
  // Bit depth 16, colour type 6 (RGBA), compression 0, filter 0 and interlace 1 (Adam7).
  ihdr.insert(ihdr.end(), {16, 6, 0, 0, 1});
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_bytes(png, test::png_chunk("IHDR", ihdr));
  // Adam7's first pass takes every eighth pixel both ways: 8000 / 8 = 1000 rows of 1000 pixels of
  // 8 bytes, each row after a filter byte. The later passes are missing.
  append_bytes(png, test::png_chunk("IDAT", test::zlib_compress(Bytes(1000 * (1 + 1000 * 8), 0))));
  append_bytes(png, test::png_chunk("IEND", {}));
  return png;
}

// Each fails its own output with its own message and leaves the output an earlier run wrote in
// place; the good file beside them is converted.
TEST(ResizeJobFileRoad, FilesDeclaringMoreThanTheyHoldFailAloneAndTheJobGoesOn) {
  const std::string dir = test::fresh_folder("declared_sizes");
  const std::string good = dir + "/good.png", stretched = dir + "/stretched.avif", cut = dir + "/cut.png";
  test::write_bytes(good, test::png_photo(32, 24));
  test::write_bytes(stretched, avif_declaring_more_than_its_frame());
  test::write_bytes(cut, png_holding_only_its_first_pass());
  const test::fs::path out = test::fs::path(dir) / "JPEG_16px";
  test::fs::create_directories(out);
  // Outputs from an earlier run that a failed input must not replace.
  for (const char* name : {"stretched.jpg", "cut.jpg"}) test::write_bytes((out / name).string(), Bytes{'o', 'l', 'd'});
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, test::request_for({stretched, cut, good}, {16}), cancel));
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].done, 3u);
  std::map<std::string, std::string> reasons;
  for (const ErrorEntry& entry : complete[0].errors) reasons[entry.file] = entry.reason;
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {stretched, "AVIFのフレームサイズ（32×24）が画像サイズの宣言（9000×9000）と一致しません"},
                         {cut, "IDAT stream too short"}}));
  for (const char* name : {"stretched.jpg", "cut.jpg"})
    EXPECT_EQ(test::read_bytes((out / name).string()), (Bytes{'o', 'l', 'd'}));
  // 32 × 24 scaled to a long side of 16 gives 16 × 12.
  EXPECT_EQ(test::decoded_dimensions((out / "good.jpg").string()), (test::Dimensions{16, 12}));
}

// Each file is decoded once: with sizes {8, 12, 4} the decode may scale and targets the largest
// size, 12. A format-only run decodes at full scale with target 0.
TEST(ResizeJobFileRoad, DecodesOnceAtTheLargestSizeAndFullScaleWhenOnlyTheFormatChanges) {
  struct Case {
    std::vector<std::uint32_t> sizes;
    bool format_only;
    bool allow_scaled;
    std::uint32_t target;
  };
  const Case cases[] = {{{8, 12, 4}, false, true, 12}, {{12}, false, true, 12}, {{12}, true, false, 0}};
  const std::string input = one_jpeg("decode_once");
  for (const Case& c : cases) {
    std::mutex mutex;
    std::vector<std::pair<bool, std::uint32_t>> decodes;
    RoadHooks hooks;
    // The hook records each decode's arguments and then performs the real decode.
    hooks.decode = [&](const std::string& path, bool allow_scaled, std::uint32_t target) {
      {
        std::lock_guard lock(mutex);
        decodes.emplace_back(allow_scaled, target);
      }
      return decode_input(path, allow_scaled, target);
    };
    ResizeRequest request = test::request_for({input}, c.sizes, OutputFormat::png);
    request.settings.format_only = c.format_only;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel, hooks));
    EXPECT_EQ(decodes, (std::vector<std::pair<bool, std::uint32_t>>{{c.allow_scaled, c.target}}));
    ASSERT_EQ(events.complete_events().size(), 1u);
    EXPECT_TRUE(events.complete_events()[0].errors.empty());
  }
}

TEST(ResizeJobFileRoad, WideGamutInputCountsEvenWhenItsOutputsFail) {
  const std::string dir = test::fresh_folder("wide_fails");
  const std::string path = dir + "/adobe.jpg";
  test::write_bytes(path, testing::encode_jpeg_image(testing::quadrant_image(16, 16)));
  RoadHooks hooks;
  hooks.decode = [](const std::string& file, bool allow_scaled, std::uint32_t target) {
    auto decoded = decode_input(file, allow_scaled, target);
    // Marking the decoded image wide gamut stands for an Adobe RGB input without needing such a
    // file.
    if (decoded) decoded->wide_gamut = true;
    return decoded;
  };
  // A zero byte limit fails every output after decoding.
  for (const std::vector<std::uint32_t>& sizes : {std::vector<std::uint32_t>{8}, std::vector<std::uint32_t>{4, 8}}) {
    ResizeRequest request = test::request_for({path}, sizes);
    request.settings.quality_mode = QualityMode::filesize;
    // With filesize mode and a target of 0 KB nothing can fit, so every output fails after
    // decoding.
    request.settings.target_kb = 0;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel, hooks));
    const auto complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].errors.size(), sizes.size());
    // The wide-gamut count is per input, not per output: it stays 1 with two sizes.
    EXPECT_EQ(complete[0].adobe_rgb_count, 1u);
  }
}

// A TIFF too large to be carried as it stands, with Artist in IFD0 and a GPS IFD; with
// `too_large`, its UserComment alone is more than one EXIF segment holds, so there is none to carry.
std::string tiff_with_photo_metadata(const std::string& folder, bool too_large) {
  testing::TiffFixture fixture;
  fixture.width = fixture.height = 160;
  // The TIFF is written next to the folder and moved into it only after exiftool has edited it.
  const std::string path = testing::write_tiff(folder + ".tif", fixture);
  std::vector<std::string> argv = {
      "exiftool", "-q", "-overwrite_original", "-Artist=Tosvik Tester", "-GPSLatitude=35.5", "-GPSLatitudeRef=N"};
  // 70000 bytes is more than a JPEG segment's 16-bit length can hold, so the EXIF has no form that
  // can be carried.
  if (too_large) argv.push_back("-UserComment=" + std::string(70000, 'c'));
  argv.push_back(path);
  testing::run_tool(argv);
  const std::string input = test::fresh_folder(folder) + "/photo.tif";
  test::fs::rename(path, input);
  return input;
}

// EXIF that cannot be carried refuses the output in every mode that keeps metadata. Only
// MetadataMode::none writes the output, without EXIF. Carriable EXIF is kept, with GPS dropped
// under strip_gps.
TEST(ResizeJobMetadata, TiffExifThatCannotBeCarriedIsRefusedUnlessMetadataIsRemoved) {
  constexpr const char* kExifUnusable =
      "EXIFが不正・大きすぎるか、保持に未対応の構造です。撮影情報を削除する設定以外では保存しません";
  struct Case {
    bool too_large;
    MetadataMode mode;
    const char* error;  // empty when the output is written
    bool exif_out, gps_out;
  };
  const Case cases[] = {
      {true, MetadataMode::all, kExifUnusable, false, false},
      {true, MetadataMode::strip_gps, kExifUnusable, false, false},
      {true, MetadataMode::none, "", false, false},
      {false, MetadataMode::all, "", true, true},
      {false, MetadataMode::strip_gps, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("too large {} mode {}", c.too_large, static_cast<int>(c.mode)));
    const std::string folder = fmt::format("tiff_meta_{}_{}", c.too_large, static_cast<int>(c.mode));
    const std::string input = tiff_with_photo_metadata(folder, c.too_large);
    ResizeRequest request = test::request_for({input}, {64});
    request.settings.keep_metadata = c.mode;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel));
    const auto complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    const std::string output = (test::fs::path(input).parent_path() / "JPEG_64px" / "photo.jpg").string();
    // An empty error string marks a case whose output must be written.
    if (*c.error != '\0') {
      ASSERT_EQ(complete[0].errors.size(), 1u);
      EXPECT_EQ(complete[0].errors[0].reason, c.error);
      EXPECT_FALSE(test::fs::exists(output));
      continue;
    }
    EXPECT_TRUE(complete[0].errors.empty());
    const testing::MetadataFacts facts = testing::read_metadata_facts({output}).at(output);
    EXPECT_EQ(facts.has_exif, c.exif_out);
    EXPECT_EQ(facts.has_gps, c.gps_out);
  }
}

// A TIFF of `pages` pages of 100 x 100 RGB (too large for one EXIF segment as it stands), each
// page stating what libtiff-based writers put beside the pixels (its place among the pages, white
// point and primaries) and an Adobe RGB profile; exiftool then adds Artist, Make and a GPS
// latitude to the first page, and with `iptc` an IPTC keyword.
std::string adobe_rgb_tiff(const std::string& path, std::uint16_t pages, bool iptc) {
  // Each page is 100 × 100 RGB at 8 bits.
  constexpr std::uint32_t kSide = 100;
  const Bytes profile = test::named_adobe_rgb_profile();
  const float white_point[2] = {0.3127f, 0.329f};
  const float primaries[6] = {0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f};
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen for writing failed");
  std::vector<std::uint8_t> row(kSide * 3);
  for (std::uint16_t page = 0; page < pages; ++page) {
    // Each directory is marked as a page and numbered page of pages.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, pages);
    TIFFSetField(tiff, TIFFTAG_WHITEPOINT, white_point);
    TIFFSetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    // Each page carries the same Adobe RGB profile, which an output must not carry on.
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
    for (std::uint32_t y = 0; y < kSide; ++y) {
      // Rows are filled with y + 40 × page, so each row and each page differ. The largest value is
      // 99 + 120 = 219, which fits in a byte.
      std::fill(row.begin(), row.end(), static_cast<std::uint8_t>(y + page * 40));
      TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Writing the directory closes the page; the next TIFFSetField calls start a new one.
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  std::vector<std::string> argv = {
      "exiftool",         "-q", "-overwrite_original", "-Artist=Tosvik Tester", "-Make=Tosvik", "-GPSLatitude=35.5",
      "-GPSLatitudeRef=N"};
  if (iptc) argv.push_back("-IPTC:Keywords=harbour");
  argv.push_back(path);
  // exiftool adds its tags to the first page only.
  testing::run_tool(argv);
  return path;
}

struct ExiftoolReport {
  std::set<std::string> ifd0_tags;  // names of the IFD0 tags
  std::set<std::string> groups;     // every group a tag was found in
  bool has_gps = false;
  std::vector<std::string> profile_descriptions;  // of every ICC profile in the file
};

std::map<std::string, ExiftoolReport> exiftool_reports(const std::vector<std::string>& paths) {
  // -j prints JSON, -a keeps duplicate tags, and -G1 prefixes each key with its group as
  // "Group:Tag".
  std::vector<std::string> argv = {"exiftool", "-j", "-a", "-G1"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  std::map<std::string, ExiftoolReport> reports;
  for (const auto& file : nlohmann::json::parse(testing::run_tool(argv))) {
    ExiftoolReport& report = reports[file.at("SourceFile").get<std::string>()];
    for (const auto& [key, value] : file.items()) {
      // Keys without a colon, such as SourceFile, add their whole name to groups.
      report.groups.insert(key.substr(0, key.find(':')));
      if (key.starts_with("IFD0:")) report.ifd0_tags.insert(key.substr(5));
      if (key.starts_with("GPS:")) report.has_gps = true;
      if (key.ends_with(":ProfileDescription")) report.profile_descriptions.push_back(value.get<std::string>());
    }
  }
  return reports;
}

// The outputs of a TIFF carry the picture's metadata from its first page, and nothing about the
// TIFF's own pixels, colour or pages: a converted output states only its own sRGB profile.
TEST(ResizeJobMetadata, TiffOutputsCarryTheFirstPagesPhotoMetadataOnly) {
  struct Output {
    std::string path;
    MetadataMode mode;
  };
  std::vector<Output> outputs;
  for (MetadataMode mode : {MetadataMode::all, MetadataMode::strip_gps, MetadataMode::none}) {
    // Outputs go beside their input, so each mode has its own inputs.
    const std::string folder = test::fresh_folder(fmt::format("tiff_pages_{}", static_cast<int>(mode)));
    const std::vector<std::string> inputs = {adobe_rgb_tiff(folder + "/one.tif", 1, false),
                                             adobe_rgb_tiff(folder + "/four.tif", 4, false),
                                             adobe_rgb_tiff(folder + "/iptc.tif", 4, true)};
    for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::png, OutputFormat::avif}) {
      SCOPED_TRACE(fmt::format("format {} mode {}", static_cast<int>(format), static_cast<int>(mode)));
      ResizeRequest request = test::request_for(inputs, {64}, format);
      request.settings.keep_metadata = mode;
      RecordingEvents events;
      CancelFlag cancel{false};
      ASSERT_TRUE(run_resize_job(events, request, cancel));
      const auto complete = events.complete_events();
      ASSERT_EQ(complete.size(), 1u);
      EXPECT_EQ(complete[0].done, 3u);
      // The IPTC block is the TIFF's own container, not EXIF: it is left out, not refused.
      EXPECT_TRUE(complete[0].errors.empty());
      // Output extensions by format; PNG and AVIF are tested here alongside JPEG.
      const char* extension = format == OutputFormat::jpeg ? "jpg" : format == OutputFormat::png ? "png" : "avif";
      const std::string out_folder = folder + "/" + output_folder_name(format, 64, false);
      for (const char* name : {"one", "four", "iptc"}) {
        outputs.push_back({fmt::format("{}/{}.{}", out_folder, name, extension), mode});
      }
    }
  }
  std::vector<std::string> paths;
  for (const Output& output : outputs) paths.push_back(output.path);
  const auto reports = exiftool_reports(paths);
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.path);
    ASSERT_TRUE(reports.count(output.path));
    const ExiftoolReport& report = reports.at(output.path);
    const std::set<std::string> expected_ifd0 =
        output.mode == MetadataMode::none ? std::set<std::string>{} : std::set<std::string>{"Artist", "Make"};
    EXPECT_EQ(report.ifd0_tags, expected_ifd0);
    EXPECT_EQ(report.has_gps, output.mode == MetadataMode::all);
    EXPECT_FALSE(report.groups.count("IPTC"));
    ASSERT_EQ(report.profile_descriptions.size(), 1u);
    EXPECT_NE(report.profile_descriptions[0], "Adobe RGB (1998)");
  }
}

// A camera's JPEG with EXIF (GPS included), XMP and IPTC, as the TIFFs below start from.
std::string camera_jpeg(const std::string& folder) {
  const std::string path = folder + "/camera.jpg";
  testing::write_file(path, testing::encode_jpeg_image(testing::quadrant_image(64, 48), 90));
  testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Make=Tosvik", "-Model=T-1",
                     "-DateTimeOriginal=2024:05:06 07:08:09", "-GPSLatitude=35.5", "-GPSLatitudeRef=N",
                     "-XMP-dc:Title=Harbour", "-IPTC:Keywords=harbour", path});
  return path;
}

// A TIFF as an image editor makes it from the camera's JPEG (`convert_options` before the output),
// which puts the JPEG's XMP and IPTC into the TIFF's own tags, with the camera's EXIF copied
// over by exiftool.
std::string edited_tiff(const std::string& camera, const std::string& path, std::vector<std::string> convert_args) {
  // convert reads the files given in convert_args and writes to path. Several input files make a
  // multi-page TIFF.
  std::vector<std::string> argv = {"/usr/bin/convert"};
  argv.insert(argv.end(), convert_args.begin(), convert_args.end());
  argv.push_back(path);
  testing::run_tool(argv);
  // Only Make, Model, the EXIF IFD and GPS are copied from the camera JPEG; the XMP and IPTC stay
  // in the TIFF's own tags.
  testing::run_tool({"exiftool", "-q", "-overwrite_original", "-TagsFromFile", camera, "-Make", "-Model",
                     "-ExifIFD:all", "-GPS:all", path});
  return path;
}

// A plain TIFF with what exiftool writes into it.
std::string tagged_tiff(const std::string& path, std::vector<std::string> exiftool_args) {
  // A 64 × 48 gradient TIFF that starts without any metadata.
  testing::run_tool({"/usr/bin/convert", "-size", "64x48", "gradient:yellow-black", path});
  std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), exiftool_args.begin(), exiftool_args.end());
  argv.push_back(path);
  testing::run_tool(argv);
  return path;
}

// The TIFF's XMP, IPTC and Photoshop blocks and an editor's layer data are its own containers, not
// EXIF: each TIFF converts in every mode, with its camera EXIF (GPS removed under strip_gps) and
// none of those blocks, and no XMP from the TIFF.
TEST(ResizeJobMetadata, EditorMadeTiffsConvertWithTheirCameraExifOnly) {
  const std::string sources = test::fresh_folder("editor_tiff_sources");
  const std::string camera = camera_jpeg(sources);
  testing::write_file(sources + "/layers.bin", Bytes(3000, 0x4C));
  struct Case {
    const char* name;
    bool camera_exif;
  };
  // xmponly and iptconly have no camera EXIF, so they come out with no EXIF in any mode.
  const Case cases[] = {{"edited", true}, {"edited16", true}, {"pages", true},
                        {"tagged", true}, {"xmponly", false}, {"iptconly", false}};
  for (MetadataMode mode : {MetadataMode::all, MetadataMode::strip_gps, MetadataMode::none}) {
    SCOPED_TRACE(fmt::format("mode {}", static_cast<int>(mode)));
    const std::string folder = test::fresh_folder(fmt::format("editor_tiff_{}", static_cast<int>(mode)));
    const std::vector<std::string> inputs = {
        edited_tiff(camera, folder + "/edited.tif", {camera}),
        edited_tiff(camera, folder + "/edited16.tif", {camera, "-depth", "16"}),
        edited_tiff(camera, folder + "/pages.tif", {camera, camera, camera}),
        tagged_tiff(folder + "/tagged.tif",
                    {"-Make=Tosvik", "-DateTimeOriginal=2024:01:02 03:04:05", "-GPSLatitude=10", "-GPSLatitudeRef=S",
                     "-XMP-dc:Title=T", "-IPTC:Keywords=k", "-Photoshop:URL=http://example.com/",
                     "-ImageSourceData<=" + sources + "/layers.bin"}),
        tagged_tiff(folder + "/xmponly.tif", {"-XMP-dc:Title=Only"}),
        tagged_tiff(folder + "/iptconly.tif", {"-IPTC:Keywords=only"})};
    ResizeRequest request = test::request_for(inputs, {32});
    request.settings.keep_metadata = mode;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel));
    const auto complete = events.complete_events();
    ASSERT_EQ(complete.size(), 1u);
    // Every input must convert in every mode; each error is reported as its own failure.
    for (const ErrorEntry& error : complete[0].errors) ADD_FAILURE() << error.file << ": " << error.reason;
    std::vector<std::string> outputs;
    for (const Case& c : cases) outputs.push_back(fmt::format("{}/JPEG_32px/{}.jpg", folder, c.name));
    const auto reports = exiftool_reports(outputs);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      ASSERT_TRUE(reports.count(outputs[i]));
      const ExiftoolReport& report = reports.at(outputs[i]);
      // Make and the EXIF IFD stay unless the mode is none; GPS stays only under
      // MetadataMode::all.
      const bool exif_kept = cases[i].camera_exif && mode != MetadataMode::none;
      EXPECT_EQ(report.ifd0_tags.count("Make") == 1, exif_kept);
      EXPECT_EQ(report.groups.count("ExifIFD") == 1, exif_kept);
      EXPECT_EQ(report.has_gps, exif_kept && mode == MetadataMode::all);
      for (const std::string& group : report.groups) {
        EXPECT_FALSE(group.starts_with("XMP") || group.starts_with("IPTC") || group == "Photoshop") << group;
      }
      // TIFF tags holding XMP, IPTC, Photoshop settings and layer data must not reach the output's
      // IFD0.
      for (const char* block : {"ApplicationNotes", "IPTC-NAA", "PhotoshopSettings", "ImageSourceData"}) {
        EXPECT_FALSE(report.ifd0_tags.count(block)) << block;
      }
    }
  }
}

// Rename mode: existing outputs are never opened, changed or removed.
TEST(ResizeJobRename, ExistingOutputsStayUntouched) {
  const std::string input = one_jpeg("rename_readonly");
  const test::fs::path out = test::fs::path(input).parent_path() / "JPEG_16px";
  test::fs::create_directories(out);
  const std::string existing = (out / "photo.jpg").string();
  test::write_bytes(existing, Bytes{'o', 'l', 'd'});
  // The existing output is made read-only, and its mode and modification time are recorded before
  // the run.
  ASSERT_EQ(::chmod(existing.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(existing.c_str(), &before), 0);
  ResizeRequest request = test::request_for({input}, {16});
  request.settings.overwrite_policy = OverwritePolicy::rename;
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, request, cancel));
  ASSERT_TRUE(events.complete_events()[0].errors.empty());
  struct stat after {};
  ASSERT_EQ(::stat(existing.c_str(), &after), 0);
  EXPECT_EQ(test::read_bytes(existing), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The same nanosecond modification time shows the file was not written to.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The new output takes the first free numbered name instead.
  EXPECT_TRUE(test::decoded_dimensions((out / "photo_1.jpg").string()));
}

TEST(ResizeJobRename, FullNumberedRangeFailsTheOutputAndChangesNothing) {
  const std::string input = one_jpeg("rename_full");
  const test::fs::path out = test::fs::path(input).parent_path() / "JPEG_16px";
  test::fs::create_directories(out);
  test::write_bytes((out / "photo.jpg").string(), Bytes{0});
  // photo.jpg and every numbered name from photo_1 to photo_9999 are taken, so no name is left to
  // save under.
  for (int n = 1; n <= 9999; ++n) test::write_bytes((out / ("photo_" + std::to_string(n) + ".jpg")).string(), Bytes{1});
  ResizeRequest request = test::request_for({input}, {16});
  request.settings.overwrite_policy = OverwritePolicy::rename;
  RecordingEvents events;
  CancelFlag cancel{false};
  ASSERT_TRUE(run_resize_job(events, request, cancel));
  const auto complete = events.complete_events();
  ASSERT_EQ(complete.size(), 1u);
  ASSERT_EQ(complete[0].errors.size(), 1u);
  EXPECT_EQ(complete[0].errors[0].reason, "別名で保存できません。出力フォルダの連番ファイル数を確認してください");
  // 10000 files before and after: no temporary or partial file is left behind.
  EXPECT_EQ(test::file_names_in(out.string()).size(), 10000u);
  EXPECT_EQ(test::read_bytes((out / "photo.jpg").string()), Bytes{0});
  EXPECT_EQ(test::read_bytes((out / "photo_9999.jpg").string()), Bytes{1});
}

std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> names = test::file_names_in(folder);
  // Hidden temporary files written into output folders start with ".tosvik-".
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(".tosvik-"); });
  return names;
}

// A writer killed in its write leaves its hidden temporary file behind; the next job that writes
// into the folder takes it away, but never one whose writer still lives.
TEST(ResizeJobOutput, TemporaryFilesOfKilledWritersGoWithTheNextJobIntoTheFolder) {
  const std::string input = one_jpeg("abandoned_temporaries");
  const std::string out = (test::fs::path(input).parent_path() / "JPEG_16px").string();
  test::fs::create_directories(out);
  {
    // Leaving the scope kills this writer in mid-write, so its temporary file stays behind.
    testing::WriterUnderWay killed(out);
    ASSERT_TRUE(killed.started());
  }
  const std::vector<std::string> left = temporaries_in(out);
  ASSERT_EQ(left.size(), 1u);
  testing::WriterUnderWay alive(out);
  ASSERT_TRUE(alive.started());
  std::vector<std::string> kept = temporaries_in(out);
  // Removing the dead writer's name leaves the living writer's temporary file alone in kept.
  std::erase(kept, left.front());
  ASSERT_EQ(kept.size(), 1u);

  for (const OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
    SCOPED_TRACE(static_cast<int>(policy));
    ResizeRequest request = test::request_for({input}, {16});
    request.settings.overwrite_policy = policy;
    RecordingEvents events;
    CancelFlag cancel{false};
    ASSERT_TRUE(run_resize_job(events, request, cancel));
    ASSERT_TRUE(events.complete_events()[0].errors.empty());
    // After each run only the living writer's temporary file is left.
    EXPECT_EQ(temporaries_in(out), kept);
  }
  alive.kill();
  RecordingEvents events;
  CancelFlag cancel{false};
  // Once that writer is killed too, the next run removes its temporary file as well.
  ASSERT_TRUE(run_resize_job(events, test::request_for({input}, {16}), cancel));
  EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
  // photo.jpg comes from the overwrite run and photo_1.jpg from the rename run; the last run adds
  // no third name.
  EXPECT_EQ(test::file_names_in(out), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
}

// A job holds only the output folders that its writes under way need: with far more output
// folders than the process may hold descriptors (both limits low), every output lands, on the
// first run and again on the second, when every folder exists already.
TEST(ResizeJobOutput, EveryOutputOfManyFoldersLandsUnderALowDescriptorLimit) {
  // 200 inputs in their own folders at three sizes make 600 output folders, more than the limit of
  // 256 descriptors.
  constexpr int kInputs = 200;
  const std::vector<std::uint32_t> sizes = {8, 12, 16};
  const std::string root = test::fresh_folder("many_folders");
  const Bytes photo = testing::encode_jpeg_image(testing::quadrant_image(24, 16));
  std::vector<std::string> files;
  for (int i = 0; i < kInputs; ++i) {
    files.push_back(fmt::format("{}/f{:03}/photo.jpg", root, i));
    test::fs::create_directory(test::fs::path(files.back()).parent_path());
    test::write_bytes(files.back(), photo);
  }
  // The limit is set in a child process; the child returns a summary of both runs so the parent
  // can compare it.
  const std::string outcome = testing::in_child_with_descriptor_limit(256, [&] {
    std::string runs;
    for (const char* run : {"first", "second"}) {
      RecordingEvents events;
      CancelFlag cancel{false};
      const Status ran = run_resize_job(events, test::request_for(files, sizes), cancel);
      // A refused or failed run returns what it had so far, together with the reason.
      if (!ran) return fmt::format("{}{} run: {}", runs, run, ran.error().message);
      const CompletePayload complete = events.complete_events().at(0);
      runs += fmt::format("{} run: {} done, {} failed{}; ", run, complete.done, complete.errors.size(),
                          complete.errors.empty() ? "" : " (" + complete.errors[0].reason + ")");
    }
    return runs;
  });
  // Each run is expected to report all 600 outputs done and none failed.
  const std::string every = fmt::format("{} done, 0 failed; ", 3 * kInputs);
  EXPECT_EQ(outcome, "first run: " + every + "second run: " + every);
  int landed = 0;
  for (const std::string& file : files) {
    for (const std::uint32_t size : sizes) {
      landed += test::fs::exists(test::fs::path(file).parent_path() / fmt::format("JPEG_{}px", size) / "photo.jpg");
    }
  }
  EXPECT_EQ(landed, 3 * kInputs);
}

TEST(ResizeJobFileRoad, InternalErrorResultsFailEverySize) {
  // One failing result per size, in the order given, each carrying the internal-error message.
  const auto results = internal_error_results({4, 8, 16});
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].size, (std::vector<std::uint32_t>{4, 8, 16})[i]);
    ASSERT_FALSE(results[i].result);
    EXPECT_EQ(results[i].result.error().message, "画像処理中の内部エラー。残りのファイルを続行します");
  }
}

}  // namespace
}  // namespace tosvik
