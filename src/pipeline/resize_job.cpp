/*
 * Runs one conversion job. run_resize_job tries the process-wide run lock, drops repeated files,
 * sorts and deduplicates the sizes, and builds one WorkerContext that every worker thread shares.
 * Each worker claims the next file index atomically, holds the process TIFF lock while it works on
 * a TIFF file, and converts the file at every size. Every output is reported as progress, and
 * failures are also recorded under the error mutex. Once all threads have joined, finish_job logs
 * the summary and sends the single completion event.
 */
#include "pipeline/resize_job.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "pipeline/decode_input.hpp"
#include "pipeline/heap_reuse.hpp"
#include "pipeline/memory_budget.hpp"
#include "pipeline/output_naming.hpp"
#include "pipeline/process_state.hpp"
#include "platform/os_error.hpp"
#include "platform/processors.hpp"
#include "platform/thread_name.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr const char* kBusy = "別の変換を実行中です";
constexpr const char* kBadSizes = "リサイズ寸法は1〜10000にしてください";
constexpr const char* kWorkerFailed = "ファイル処理ワーカーで内部エラーが発生しました";

// Upper limits on worker threads, with a higher limit for JPEG output; worker_count also caps the
// count by processors and by number of files.
constexpr std::uint32_t kJpegWorkerCap = 24;
constexpr std::uint32_t kOtherWorkerCap = 8;
constexpr std::uint32_t kProcessorsWhenUnknown = 2;

using Clock = std::chrono::steady_clock;

// One write per line, so lines of different workers never mix.
void write_log_line(std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The inner reason of a failed output follows its message in the log only; the user sees the
// message.
std::string logged_cause(const Error& error) { return error.cause.empty() ? "" : ": " + error.cause; }

// State shared by the workers of one job.
struct WorkerContext {
  const CancelFlag& cancel;
  const std::vector<std::string>& files;
  // Stems planned once over the deduplicated list; planned_stem looks each path up in it.
  StemPlan stem_plan;
  // The sorted unique sizes, or the single size 0 in format-only mode, so each file yields one
  // output per entry.
  std::vector<std::uint32_t> effective_sizes;
  const OutputSettings& settings;
  const RoadHooks& hooks;
  JobEvents& events;
  // Files times effective sizes, saturated; it is the denominator of progress and tells a finished
  // job from a cancelled one.
  std::uint32_t output_total = 0;
  // Each fetch_add hands one index to exactly one worker; an index past the end tells that worker
  // to stop.
  std::atomic<std::size_t> next_file_index{0};
  std::atomic<std::uint32_t> wide_gamut_count{0};
  // Counts every reported output, failed or not.
  std::atomic<std::uint32_t> done_count{0};
  PoisonableMutex error_mutex;
  std::vector<ErrorEntry> errors;
  OutputFolders output_folders;
};

// Relaxed order is enough because the flag is only polled and publishes no other data.
bool cancel_requested(const WorkerContext& context) { return context.cancel.load(std::memory_order_relaxed); }

// Keeps each path's first occurrence in its original order: ["a","b","a"] becomes ["a","b"].
std::vector<std::string> without_repeats(const std::vector<std::string>& files) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& file : files) {
    if (seen.insert(file).second) kept.push_back(file);
  }
  return kept;
}

// For example, {300, 100, 300} becomes {100, 300}.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> sizes) {
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// The list is sorted, so checking the ends bounds every size; an empty list fails.
bool sizes_valid(const std::vector<std::uint32_t>& sorted) {
  return !sorted.empty() && sorted.front() >= 1 && sorted.back() <= kMaxOutputSize;
}

std::uint32_t saturating_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::string reported_file_name(const std::string& path) {
  const auto name = path_file_name(path);
  return name ? utf8_lossy(*name) : std::string();
}

std::vector<SizeResult> run_file_road(const std::string& path, const FileTask& task,
                                      const std::vector<std::uint32_t>& sizes) {
  // A single size takes the single-size road directly; several sizes take the multi-size road,
  // where any exception becomes an internal error for every size.
  if (sizes.size() == 1) return {{sizes.front(), process_file_single_size(path, sizes.front(), task)}};
  try {
    return process_file_multi_size(path, sizes, task);
  } catch (...) {
    return internal_error_results(sizes);
  }
}

void report_output(WorkerContext& context, const std::string& path, const std::string& name, const SizeResult& output) {
  // Adding one to the value before the increment gives each report its own count, from 1 up to
  // output_total.
  const std::uint32_t done = context.done_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!output.result) {
    const std::string& message = output.result.error().message;
    write_log_line(
        fmt::format("[kelmo] ERROR {} → {}px  {}{}", name, output.size, message, logged_cause(output.result.error())));
    auto guard = context.error_mutex.lock();  // a poisoned lock is used as if sound
    context.errors.push_back({path, message});
  }
  // Progress is sent for failed outputs as well as successful ones.
  context.events.progress({done, context.output_total, name});
}

void process_claimed_file(WorkerContext& context, const std::string& path) {
  const std::string stem = planned_stem(context.stem_plan, path);
  const std::string name = reported_file_name(path);
  const FileTask task{context.settings, stem, context.wide_gamut_count, context.hooks, context.output_folders};
  const std::vector<SizeResult> results = run_file_road(path, task, context.effective_sizes);
  for (const SizeResult& output : results) report_output(context, path, name, output);
}

void file_worker_loop(WorkerContext& context) {
  // The flag is checked before each claim, so after a cancel a worker stops at its next file.
  while (!cancel_requested(context)) {
    const std::size_t index = context.next_file_index.fetch_add(1, std::memory_order_relaxed);
    if (index >= context.files.size()) return;
    const std::string& path = context.files[index];
    std::optional<PoisonableMutex::Guard> tiff_guard;
    // The guard lives to the end of this iteration, so the TIFF lock covers every size of the
    // file.
    if (is_tiff_path(path)) tiff_guard.emplace(tiff_decode_lock().lock());  // poison ignored
    // A file claimed after the flag was set is skipped without a trace.
    if (cancel_requested(context)) continue;
    process_claimed_file(context, path);
  }
}

Status run_file_workers(std::uint32_t count, WorkerContext& context) {
  // One char per thread rather than vector<bool>, whose packed bits would make writes by different
  // threads to neighbouring elements race.
  std::vector<char> faulted(count, 0);
  std::optional<Error> start_failure;
  {
    // A jthread joins when destroyed, so leaving this scope waits for every started thread.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      try {
        threads.emplace_back([&context, &fault = faulted[i], i] {
          name_current_thread(fmt::format("tosvik-file-{}", i));
          try {
            file_worker_loop(context);
          } catch (...) {
            fault = 1;
          }
        });
      } catch (const std::system_error& error) {
        start_failure = Error{os_error_text(error.code().value())};
        break;
      }
    }
  }  // every started thread has ended here
  // A start failure is reported ahead of a worker fault, and in both cases no completion event is
  // sent.
  if (start_failure) return fail(*start_failure);
  if (std::find(faulted.begin(), faulted.end(), 1) != faulted.end()) return fail(kWorkerFailed);
  return {};
}

void finish_job(WorkerContext& context, const ResizeRequest& request, Clock::time_point started) {
  const std::uint32_t done = context.done_count.load();
  // Summed in 64 bits so two large counts cannot wrap before saturation.
  const std::uint64_t skipped_sum = std::uint64_t{request.heic_skipped} + request.color_skipped;
  std::vector<ErrorEntry> errors;
  {
    auto guard = context.error_mutex.lock();  // a poisoned lock is used as if sound
    errors = std::move(context.errors);
  }
  const std::uint32_t wide_gamut = context.wide_gamut_count.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  write_log_line(summary_line(done, request.heic_skipped, request.color_skipped, errors.size(), wide_gamut, seconds));
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  // A flag raised after the last output has been reported does not count as a cancel.
  const bool cancelled = cancel_requested(context) && done < context.output_total;
  context.events.complete({cancelled, done, saturating_u32(skipped_sum), std::move(errors), elapsed_ms, wide_gamut});
}

}  // namespace

std::uint32_t worker_count(std::uint32_t processors, OutputFormat format, std::size_t files) {
  // For example, 16 processors, JPEG output and 5 files give min(min(16, 24), 5) = 5 workers; 0
  // reported processors count as 2.
  const std::uint32_t available = processors == 0 ? kProcessorsWhenUnknown : processors;
  const std::uint32_t cap = format == OutputFormat::jpeg ? kJpegWorkerCap : kOtherWorkerCap;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::min(available, cap), files));
}

std::string summary_line(std::uint32_t done, std::uint32_t heic_skipped, std::uint32_t color_skipped,
                         std::size_t errors, std::uint32_t wide_gamut, double seconds) {
  const std::uint32_t skipped = saturating_u32(std::uint64_t{heic_skipped} + color_skipped);
  // With no outputs done in zero seconds, 0/0 is NaN, which is printed as the text "NaN".
  const double rate = static_cast<double>(done) / seconds;
  const std::string rate_text = std::isnan(rate) ? std::string("NaN") : fmt::format("{:.1f}", rate);
  return fmt::format(
      "[kelmo] 完了: {}件処理 / {}件スキップ（HEIC:{}件、色管理:{}件）/ {}件エラー / AdobeRGB:{}件  合計 {:.2f}s ({} "
      "files/s)",
      done, skipped, heic_skipped, color_skipped, errors, wide_gamut, seconds, rate_text);
}

Status run_resize_job(JobEvents& events, ResizeRequest request, const CancelFlag& cancel, const RoadHooks& hooks) {
  // try_lock never waits: a held lock or a poisoned one both yield the busy error.
  auto run_guard = resize_run_lock().try_lock();
  if (!run_guard || run_guard->poisoned()) return fail(kBusy);
  const std::vector<std::string> files = without_repeats(request.files);
  const std::vector<std::uint32_t> sizes = sorted_unique(request.sizes);
  // Format-only mode ignores the sizes, so they are checked only when resizing.
  if (!request.settings.format_only && !sizes_valid(sizes)) return fail(kBadSizes);

  const Clock::time_point started = Clock::now();
  // The budget is set before any worker starts, since workers draw on it.
  init_memory_budget();
  write_log_line(fmt::format("[kelmo] 並列プール: {}スレッド", data_parallel_pool_size()));

  std::vector<std::uint32_t> effective_sizes = request.settings.format_only ? std::vector<std::uint32_t>{0} : sizes;
  // For example, 3 files at 2 sizes give 6 outputs.
  const std::uint32_t output_total = saturating_u32(std::uint64_t{files.size()} * effective_sizes.size());
  WorkerContext context{cancel,
                        files,
                        plan_output_stems(files),
                        std::move(effective_sizes),
                        request.settings,
                        hooks,
                        events,
                        output_total,
                        {},
                        {},
                        {},
                        {},
                        {},
                        {}};
  const std::uint32_t workers = worker_count(logical_processor_count(), request.settings.output_format, files.size());
  {
    // Heap reuse is switched on only for the time the workers run.
    const HeapReuseDuringJob heap_reuse;
    // A failed run returns here, skipping finish_job, so neither summary nor completion is
    // produced.
    if (auto ran = run_file_workers(workers, context); !ran) return fail(ran.error());
  }
  finish_job(context, request, started);
  return {};
}

}  // namespace tosvik
