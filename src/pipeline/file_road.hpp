#pragma once
// One input file from its memory reservation to its outputs: reserve, decode once, count a
// wide-gamut input, apply the colour policy, then one output per size. A failure before the
// outputs fails every size with the same message; a crash in the road fails every size with
// internal_error_message.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/decode_input.hpp"
#include "pipeline/job_records.hpp"
#include "pipeline/output_folders.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr const char* internal_error_message = "画像処理中の内部エラー。残りのファイルを続行します";

// Steps of the road that tests replace to observe it or to inject a crash (a throw).
struct RoadHooks {
  // Replaces decode_input when set.
  std::function<Result<DecodedImage>(const std::string& path, bool allow_scaled_decode, std::uint32_t target)> decode;
  // Runs before each output is produced, while the file's reservation is held.
  std::function<void(std::string_view path, std::uint32_t size)> before_output;
};

// What one file's road needs besides its path and sizes.
struct FileTask {
  const OutputSettings& settings;
  std::string_view stem;
  std::atomic<std::uint32_t>& wide_gamut_count;
  const RoadHooks& hooks;
  OutputFolders& output_folders;  // the job's, shared by its workers
};

struct SizeResult {
  std::uint32_t size = 0;
  Status result;
};

// The only output of a file. Contains a crash: it becomes internal_error_message.
Status process_file_single_size(const std::string& path, std::uint32_t size, const FileTask& task);

// One result per size, in the order of `sizes` (ascending), from one read and one decode at the
// largest size. A crash escapes to the caller, which reports internal_error_results.
std::vector<SizeResult> process_file_multi_size(const std::string& path, const std::vector<std::uint32_t>& sizes,
                                                const FileTask& task);

// Every size failed with internal_error_message.
std::vector<SizeResult> internal_error_results(const std::vector<std::uint32_t>& sizes);

}  // namespace tosvik
