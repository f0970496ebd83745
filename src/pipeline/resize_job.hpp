#pragma once
// One conversion job from start to finish: normalise and check the request, set the memory
// budget, plan the output names, convert the files on named worker threads, report progress
// and completion, and log a summary. One failed output never ends the job.

#include <cstdint>
#include <string>

#include "pipeline/file_road.hpp"
#include "pipeline/job_events.hpp"
#include "pipeline/job_records.hpp"
#include "pipeline/job_slot.hpp"
#include "support/poisonable_mutex.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint32_t kMaxOutputSize = 10000;

// min(processors (2 when 0 are reported), 24 for JPEG output or 8 otherwise, files).
std::uint32_t worker_count(std::uint32_t processors, OutputFormat format, std::size_t files);

// The summary line written after a job, without its newline.
std::string summary_line(std::uint32_t done, std::uint32_t heic_skipped, std::uint32_t color_skipped,
                         std::size_t errors, std::uint32_t wide_gamut, double seconds);

// Runs the job; fails without any event when another run holds the run lock, when the sizes
// are invalid, or when a worker thread cannot start or fails itself (then without completion).
Status run_resize_job(JobEvents& events, ResizeRequest request, const CancelFlag& cancel, const RoadHooks& hooks = {});

}  // namespace tosvik
