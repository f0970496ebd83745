#include "pipeline/conflict_check.hpp"

#include <algorithm>
#include <unordered_set>

#include "pipeline/output_naming.hpp"
#include "platform/files.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr std::size_t kExampleCount = 5;

// The job fails the outputs of a folder whose name a link holds, and never writes through it,
// so what lies behind the link is no conflict.
bool output_folder_is_link(const std::string& path) {
  auto info = link_status(path_parent(path).value_or(""));
  return info && S_ISLNK(info->st_mode);
}

bool something_exists_at(const std::string& path) {
  return path_status(path).has_value() && !output_folder_is_link(path);
}

}  // namespace

std::vector<std::string> planned_output_paths(const ResizeRequest& request) {
  const OutputSettings& settings = request.settings;
  const std::vector<std::uint32_t> sizes = settings.format_only ? std::vector<std::uint32_t>{0} : request.sizes;
  const StemPlan plan = plan_output_stems(request.files);
  std::vector<std::string> paths;
  paths.reserve(request.files.size() * sizes.size());
  for (const std::string& file : request.files) {
    // The job fails such an input before it writes anything, so nothing of it is asked about;
    // it still shares in the stem plan, as it does in the job's.
    if (path_holds_nul(file)) continue;
    const std::string stem = planned_stem(plan, file);
    for (const std::uint32_t size : sizes) {
      paths.push_back(planned_output_path(file, stem, size, settings.output_format, settings.format_only));
    }
  }
  return paths;
}

std::vector<std::string> keep_existing_outputs(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    if (something_exists_at(path)) kept.push_back(path);
  }
  return kept;
}

ConflictReport check_output_conflicts(const ResizeRequest& request) {
  const std::vector<std::string> existing = keep_existing_outputs(planned_output_paths(request));
  ConflictReport report;
  report.count = existing.size();
  const std::size_t shown = std::min(existing.size(), kExampleCount);
  for (std::size_t i = 0; i < shown; ++i) report.examples.push_back(utf8_lossy(existing[i]));
  return report;
}

}  // namespace tosvik
