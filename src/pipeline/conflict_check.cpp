#include "pipeline/conflict_check.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "pipeline/output_naming.hpp"
#include "platform/files.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr std::size_t kExampleCount = 5;

// The paths of one output folder, by their place among the paths looked at.
struct FolderPaths {
  std::string folder;
  std::vector<std::size_t> indexes;
};

// The distinct paths grouped by folder, the folders in the order they first appear.
std::vector<FolderPaths> by_folder(const std::vector<std::string>& paths) {
  std::vector<FolderPaths> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string folder = path_parent(paths[i]).value_or("");
    const auto [found, added] = group_of.try_emplace(folder, groups.size());
    if (added) groups.push_back({std::move(folder), {}});
    groups[found->second].indexes.push_back(i);
  }
  return groups;
}

// Marks in `exists` the paths of the group at whose name something is, looked at as the job's
// writes look at it: a link there is described, not followed.
Status look_into(const FolderPaths& group, const std::vector<std::string>& paths, std::vector<bool>& exists) {
  auto folder = Folder::open_if_present(group.folder);
  if (!folder) return fail(fmt::format("{}: {}", folder.error().message, utf8_lossy(group.folder)));
  if (!*folder) return {};
  for (const std::size_t i : group.indexes) {
    exists[i] = link_status(**folder, path_file_name(paths[i]).value_or("")).has_value();
  }
  return {};
}

std::vector<std::string> first_occurrences(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> distinct;
  for (const std::string& path : paths) {
    if (seen.insert(path).second) distinct.push_back(path);
  }
  return distinct;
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

Result<std::vector<std::string>> keep_existing_outputs(const std::vector<std::string>& paths) {
  const std::vector<std::string> distinct = first_occurrences(paths);
  std::vector<bool> exists(distinct.size(), false);
  for (const FolderPaths& group : by_folder(distinct)) {
    if (Status looked = look_into(group, distinct, exists); !looked) return fail(looked.error());
  }
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (exists[i]) kept.push_back(distinct[i]);
  }
  return kept;
}

Result<ConflictReport> check_output_conflicts(const ResizeRequest& request) {
  auto existing = keep_existing_outputs(planned_output_paths(request));
  if (!existing) return fail(std::move(existing).error());
  ConflictReport report;
  report.count = existing->size();
  const std::size_t shown = std::min(existing->size(), kExampleCount);
  for (std::size_t i = 0; i < shown; ++i) report.examples.push_back(utf8_lossy((*existing)[i]));
  return report;
}

}  // namespace tosvik
