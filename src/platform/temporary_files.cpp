#include "platform/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/system_calls.hpp"

namespace tosvik {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `folder` is still the open file.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         same_file(named, opened);
}

constexpr std::string_view kTemporaryPrefix = ".tosvik-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 16;

std::string temporary_name(std::uint64_t number) {
  return fmt::format("{}{:0{}x}{}", kTemporaryPrefix, number, kTemporaryDigits, kTemporarySuffix);
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An unfinished file: its name, in a folder of its own descriptor, which stays valid however
// long the writer's folder does.
struct UnfinishedEntry {
  FileHandle folder;
  std::string name;
};

// The hidden temporary files of the writes under way, and the files being written in place, so
// that a process that ends before they are done can take them away. Never destroyed: writes may
// still run while the process exits.
struct UnfinishedFiles {
  std::mutex mutex;
  std::map<std::uint64_t, UnfinishedEntry> entries;
  std::uint64_t last_entry = 0;
  bool abandoned = false;
};

UnfinishedFiles& unfinished_files() {
  static auto* files = new UnfinishedFiles();
  return *files;
}

// Records `name` in `folder` under its own copy of the folder's descriptor; 0 with errno when
// no descriptor is left. The caller holds the mutex.
std::uint64_t record_unfinished(UnfinishedFiles& unfinished, int folder, const std::string& name) {
  FileHandle own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (own.fd() < 0) return 0;
  const std::uint64_t entry = ++unfinished.last_entry;
  unfinished.entries.emplace(entry, UnfinishedEntry{std::move(own), name});
  return entry;
}

// Removes the hidden temporary file `name` in the folder when no living writer holds it. Only a
// regular file is opened, never through a link; the lock is only tried, and the name must still
// be the file that was locked when it goes.
void remove_if_abandoned(int folder, const std::string& name) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  FileHandle file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (file.fd() < 0 || ::fstat(file.fd(), &opened) != 0 || !same_file(named, opened)) return;
  if (retrying([&] { return ::flock(file.fd(), LOCK_SH | LOCK_NB); }) != 0) return;
  if (still_named(folder, name, file.fd())) ::unlinkat(folder, name.c_str(), 0);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

std::vector<std::string> temporary_names_in(DIR* directory) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(directory)) {
    if (is_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

FileHandle create_exclusively(int folder, const std::string& name) {
  return FileHandle(retrying([&] {
    return ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666);
  }));
}

// Exclusive, so that the sweep's shared try fails. Where the file system has no locks, the file
// stays unlocked, and no sweep can lock it either.
int lock_as_writer(int fd) {
  return retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

bool locked_under_own_name(int folder, const std::string& name, int fd) {
  if (lock_as_writer(fd) != 0 && errno == EWOULDBLOCK) return false;
  return still_named(folder, name, fd);
}

// No output carries the extension ".tmp", and the same folder keeps the final rename atomic.
Result<UnfinishedName> take_temporary_name(int folder, const std::function<bool(const std::string&)>& take) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  if (unfinished.abandoned) return fail(os_error_text(ECANCELED));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(random());
    if (take(name)) {
      const std::uint64_t entry = record_unfinished(unfinished, folder, name);
      if (entry != 0) return UnfinishedName{std::move(name), entry};
      const int error = errno;
      ::unlinkat(folder, name.c_str(), 0);
      return fail(os_error_text(error));
    }
    if (errno != EEXIST) break;
  }
  return fail(os_error_text(errno));
}

FileHandle create_unfinished(int folder, const std::string& name, std::uint64_t& entry) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  if (unfinished.abandoned) {
    errno = ECANCELED;
    return FileHandle(-1);
  }
  FileHandle created = create_exclusively(folder, name);
  if (created.fd() < 0) return created;
  entry = record_unfinished(unfinished, folder, name);
  if (entry != 0) return created;
  const int error = errno;
  ::unlinkat(folder, name.c_str(), 0);
  errno = error;
  return FileHandle(-1);
}

bool forget_unfinished(std::uint64_t entry) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  return unfinished.entries.erase(entry) == 1;
}

void discard_unfinished(std::uint64_t entry) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  auto found = unfinished.entries.find(entry);
  if (found == unfinished.entries.end()) return;
  ::unlinkat(found->second.folder.fd(), found->second.name.c_str(), 0);
  unfinished.entries.erase(found);
}

void remove_abandoned_temporaries(const Folder& folder) {
  const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listed));
  if (!directory) {
    ::close(listed);
    return;
  }
  for (const std::string& name : temporary_names_in(directory.get())) remove_if_abandoned(folder.fd(), name);
}

void abandon_unfinished_writes() {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  unfinished.abandoned = true;
  for (const auto& [entry, file] : unfinished.entries) ::unlinkat(file.folder.fd(), file.name.c_str(), 0);
  unfinished.entries.clear();
}

}  // namespace tosvik
