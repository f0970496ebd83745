#include "pipeline/output_folders.hpp"

#include <sys/stat.h>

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

// A removed folder keeps no name; writes into it would fail.
bool removed(const Folder& folder) {
  struct stat info {};
  return ::fstat(folder.fd(), &info) == 0 && info.st_nlink == 0;
}

Result<std::shared_ptr<const Folder>> make_and_open(const std::string& path) {
  if (Status parents = create_parents(path); !parents) return fail(parents.error());
  auto created = create_folder(path);
  if (!created) return fail(created.error());
  if (!*created) return fail(about_folder(os_error_text(ENOTDIR), path));
  // Something else may have taken the name since it was checked: what is opened is checked again.
  auto folder = Folder::open(path);
  if (!folder) return fail(about_folder(folder.error().message, path));
  return std::make_shared<const Folder>(std::move(*folder));
}

}  // namespace

// A worker still writing into a folder replaced here keeps it until its write is done.
Result<std::shared_ptr<const Folder>> OutputFolders::made(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto known = folders_.find(path);
  if (known != folders_.end()) {
    if (auto held = known->second.lock(); held && !removed(*held)) return held;
  }
  auto folder = make_and_open(path);
  if (!folder) return folder;
  if (known == folders_.end()) remove_abandoned_temporaries(**folder);
  folders_[path] = *folder;
  return folder;
}

}  // namespace tosvik
