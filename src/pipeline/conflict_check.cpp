#include "pipeline/conflict_check.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pipeline/output_naming.hpp"
#include "platform/files.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr std::size_t kExampleCount = 5;

// Each output folder is looked into through a descriptor opened at its own name, never through
// a link there: the job writes nothing behind such a link, so what lies there is no conflict,
// also when the link takes the folder's name while the check runs.
class FolderLook {
 public:
  bool something_exists_at(const std::string& path) {
    const Folder* folder = opened(path_parent(path).value_or(""));
    return folder && path_status(*folder, path_file_name(path).value_or("")).has_value();
  }

 private:
  const Folder* opened(const std::string& path) {
    auto found = folders_.find(path);
    if (found == folders_.end()) {
      auto folder = Folder::open(path);
      found = folders_.emplace(path, folder ? std::optional<Folder>(std::move(*folder)) : std::nullopt).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  std::unordered_map<std::string, std::optional<Folder>> folders_;
};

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
  FolderLook look;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    if (look.something_exists_at(path)) kept.push_back(path);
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
