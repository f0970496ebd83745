#include "pipeline/output_folders.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

Status create_parents(const std::string& folder) {
  auto parent = path_parent(folder);
  if (!parent || parent->empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(*parent, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

Error about_folder(const std::string& message, const std::string& folder) {
  return Error{fmt::format("{}: {}", message, utf8_lossy(folder))};
}

}  // namespace

const Folder* OutputFolders::opened(const std::string& path) {
  auto found = folders_.find(path);
  return found == folders_.end() ? nullptr : &found->second;
}

const Folder* OutputFolders::existing(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (const Folder* folder = opened(path)) return folder;
  auto folder = Folder::open(path);
  if (!folder) return nullptr;
  return &folders_.emplace(path, std::move(*folder)).first->second;
}

Result<const Folder*> OutputFolders::made(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (const Folder* folder = opened(path)) return folder;
  if (Status parents = create_parents(path); !parents) return fail(parents.error());
  auto created = create_folder(path);
  if (!created) return fail(created.error());
  if (!*created) return fail(about_folder(os_error_text(ENOTDIR), path));
  // Something else may have taken the name since it was checked: what is opened is checked again.
  auto folder = Folder::open(path);
  if (!folder) return fail(about_folder(folder.error().message, path));
  return &folders_.emplace(path, std::move(*folder)).first->second;
}

}  // namespace tosvik
