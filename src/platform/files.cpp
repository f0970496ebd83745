#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/files_testing.hpp"
#include "platform/os_error.hpp"
#include "support/file_names.hpp"

namespace tosvik {
namespace {

Status require_regular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  return fail(os_error_text(S_ISDIR(info.st_mode) ? EISDIR : ENXIO));
}

// Runs a system call again for as long as a signal interrupts it.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Never blocks: nothing is opened that this call did not just create, and O_NONBLOCK keeps a
// special file that appears at the name anyway from holding the caller.
FileHandle create_exclusively(const std::string& path) {
  return FileHandle(
      retrying([&] { return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666); }));
}

// Owner and group where the process may give them (the group alone is often allowed, the owner
// only to the superuser). The set-user and set-group bits never pass: on a new image they
// would let whoever runs it act as the old file's owner or group.
Status take_over_attributes(int fd, const ReplacedAttributes& old) {
  if (old.owner && ::fchown(fd, old.owner->user, old.owner->group) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), old.owner->group);
  }
  if (::fchmod(fd, old.mode & 01777) != 0) return fail(os_error_text(errno));
  return {};
}

std::atomic<FileNamingLimit> naming_limit{FileNamingLimit::none};

bool naming_limited_to(std::initializer_list<FileNamingLimit> limits) {
  const FileNamingLimit current = naming_limit.load(std::memory_order_relaxed);
  return std::find(limits.begin(), limits.end(), current) != limits.end();
}

// What an O_TMPFILE open answers where the file system, or the kernel, has no unnamed files.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// What a hard link answers where the file system has none (FAT, many FUSE mounts and shares).
bool lacks_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

FileHandle open_unnamed_in(const std::string& folder) {
  if (naming_limit.load(std::memory_order_relaxed) != FileNamingLimit::none) {
    errno = EOPNOTSUPP;
    return FileHandle(-1);
  }
  const std::string opened = folder.empty() ? "." : folder;
  return FileHandle(retrying([&] { return ::open(opened.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
}

// Renames without ever replacing; EINVAL where the file system cannot (NFS).
int rename_exclusively(const std::string& from, const std::string& to) {
  if (naming_limited_to({FileNamingLimit::no_unnamed_files_nor_exclusive_rename,
                         FileNamingLimit::no_unnamed_files_nor_exclusive_rename_nor_hard_links})) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int link_exclusively(const std::string& from, const std::string& to) {
  if (naming_limited_to({FileNamingLimit::no_unnamed_files_nor_exclusive_rename_nor_hard_links})) {
    errno = EPERM;
    return -1;
  }
  return ::link(from.c_str(), to.c_str());
}

// A writer's lock on its temporary file for as long as the file lives, which tells a sweep that
// its writer is alive: exclusive, so that the sweep's shared try fails. Fails with EWOULDBLOCK
// only when a sweep holds the file already; where the file system has no locks, the file stays
// unlocked, and no sweep can lock it either.
int lock_as_writer(int fd) {
  return retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `folder` (a descriptor, or AT_FDCWD for a full path) is still the open file.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         same_file(named, opened);
}

// Created at a name, a stand-in is unlocked for a moment, in which a sweep may take it: then it
// is given up for another name.
bool locked_under_own_name(const std::string& name, int fd) {
  if (lock_as_writer(fd) != 0 && errno == EWOULDBLOCK) return false;
  return still_named(AT_FDCWD, name, fd);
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

// The name under which an unnamed file can be linked into a folder without special rights.
std::string descriptor_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

// The hidden temporary files of the writes under way, and the files being written in place, so
// that a process that ends before they are done can take them away. Never destroyed: writes may
// still run while the process exits.
struct UnfinishedFiles {
  std::mutex mutex;
  std::set<std::string> names;
  bool abandoned = false;
};

UnfinishedFiles& unfinished_files() {
  static auto* files = new UnfinishedFiles();
  return *files;
}

// A hidden name ending in ".tmp" in `folder`, claimed by `take` (which fails with EEXIST where
// something has the name already) and recorded as unfinished: no output carries that
// extension, and the same folder keeps the final rename atomic. Refused once the process has
// abandoned its writes.
template <class Take>
Result<std::string> take_temporary_name(const std::string& folder, Take take) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  if (unfinished.abandoned) return fail(os_error_text(ECANCELED));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path_join(folder, temporary_name(random()));
    if (take(name)) {
      unfinished.names.insert(name);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return fail(os_error_text(errno));
}

// Created new at `path` and recorded as unfinished, unless the process has abandoned its writes.
FileHandle create_unfinished(const std::string& path) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  if (unfinished.abandoned) {
    errno = ECANCELED;
    return FileHandle(-1);
  }
  FileHandle created = create_exclusively(path);
  if (created.fd() >= 0) unfinished.names.insert(path);
  return created;
}

// Whether `name` was still unfinished: abandon_unfinished_writes has not taken it away.
bool forget_unfinished(const std::string& name) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  return unfinished.names.erase(name) == 1;
}

// Removed only while still recorded, so that a name that abandon_unfinished_writes freed, and
// someone else may have taken since, is left alone.
void discard_unfinished(const std::string& name) {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  if (unfinished.names.erase(name) == 1) ::unlink(name.c_str());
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

// A replacement syncs only when asked. Settings ask: they are small and written seldom, and a
// rename that reaches the disk before the contents can leave an empty settings file after a
// power cut, losing every choice the user made. Images do not: a sync for each output would
// make the batch wait on the disk once per file, and an output lost in a crash is made again
// from its input, which a run never changes.
Status sync_if_asked(const FileHandle& file, bool sync) {
  if (sync && ::fsync(file.fd()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

bool path_holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status FileHandle::close() {
  if (::close(release()) != 0 && errno != EINTR) return fail(os_error_text(errno));
  return {};
}

Result<struct stat> path_status(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return info;
}

Result<struct stat> link_status(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return info;
}

Result<struct stat> regular_file_status(const std::string& path) {
  auto info = path_status(path);
  if (!info) return info;
  if (Status regular = require_regular(*info); !regular) return fail(regular.error());
  return info;
}

Result<bool> create_folder(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return fail(os_error_text(errno));
  auto info = link_status(path);
  if (!info) return fail(info.error());
  return S_ISDIR(info->st_mode);
}

Result<FileHandle> open_regular_file(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(os_error_text(errno));
  if (Status regular = require_regular(info); !regular) return fail(regular.error());
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return file;
}

Result<std::uint64_t> file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<Bytes> read_whole_file(int fd, std::uint64_t limit, std::uint64_t expected_size) {
  const std::uint64_t wanted_total = limit == kNoReadLimit ? limit : limit + 1;
  Bytes data;
  data.reserve(static_cast<std::size_t>(std::min(expected_size, limit) + 1));
  std::uint8_t chunk[65536];
  while (data.size() < wanted_total) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof chunk, wanted_total - data.size());
    const ssize_t got =
        retrying([&] { return ::pread(fd, chunk, static_cast<std::size_t>(wanted), static_cast<off_t>(data.size())); });
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

std::size_t read_at(int fd, MutableByteSpan out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        retrying([&] { return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done)); });
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::size_t> FileDescriptorStream::read_some(MutableByteSpan buffer) {
  const ssize_t got = retrying([&] { return ::read(fd_, buffer.data(), buffer.size()); });
  if (got < 0) return fail(os_error_text(errno));
  return static_cast<std::size_t>(got);
}

Status write_all(int fd, ByteSpan data) {
  while (!data.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, data.data(), data.size()); });
    if (written < 0 && errno == EAGAIN) {  // a non-blocking descriptor that is full, not gone
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    if (written < 0) return fail(os_error_text(errno));
    // A file that accepts nothing will not accept more on the next try.
    if (written == 0) return fail(os_error_text(EIO));
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

UnnamedFile::UnnamedFile(FileHandle file, FileHandle lock, std::string folder, std::string temporary)
    : file_(std::move(file)), lock_(std::move(lock)), folder_(std::move(folder)), temporary_(std::move(temporary)) {}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : file_(std::move(other.file_)),
      lock_(std::move(other.lock_)),
      folder_(std::move(other.folder_)),
      temporary_(std::exchange(other.temporary_, {})) {}

// The name goes before the lock (a member, closed after this body).
UnnamedFile::~UnnamedFile() {
  if (!temporary_.empty()) discard_unfinished(temporary_);
}

void UnnamedFile::named_from_temporary() {
  forget_unfinished(temporary_);
  temporary_.clear();
}

Result<UnnamedFile> UnnamedFile::create_in(const std::string& folder) {
  FileHandle unnamed = open_unnamed_in(folder);
  if (unnamed.fd() >= 0) return UnnamedFile(std::move(unnamed), FileHandle(-1), folder, {});
  if (!lacks_unnamed_files(errno)) return fail(os_error_text(errno));
  int fd = -1;
  int lock = -1;
  auto temporary = take_temporary_name(folder, [&](const std::string& name) {
    FileHandle created = create_exclusively(name);
    if (created.fd() < 0) return false;
    if (!locked_under_own_name(name, created.fd())) {
      errno = EEXIST;  // the sweep that holds it removes it
      return false;
    }
    lock = ::fcntl(created.fd(), F_DUPFD_CLOEXEC, 0);
    if (lock < 0) {
      const int error = errno;
      ::unlink(name.c_str());
      errno = error;
      return false;
    }
    fd = created.release();
    return true;
  });
  if (!temporary) return fail(temporary.error());
  return UnnamedFile(FileHandle(fd), FileHandle(lock), folder, std::move(*temporary));
}

// A stand-in is closed once complete, so that a delayed write error shows before it takes a
// name (its lock stays with the second descriptor); an unnamed file stays open, as its
// descriptor is the only way to name it.
Status UnnamedFile::fill(ByteSpan data, const ReplaceOptions& options) {
  if (options.attributes) {
    if (Status taken = take_over_attributes(file_.fd(), *options.attributes); !taken) return taken;
  }
  if (Status written = write_all(file_.fd(), data); !written) return written;
  if (Status synced = sync_if_asked(file_, options.sync); !synced) return synced;
  if (!temporary_.empty()) return file_.close();
  return {};
}

Result<NewName> UnnamedFile::name_as_new(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  auto named = temporary_.empty() ? link_as_new(path) : move_as_new(path);
  if (!named || *named != NewName::named || file_.fd() < 0) return named;
  if (Status closed = file_.close(); !closed) return fail(closed.error());
  return NewName::named;
}

// A link never replaces what has the name, so a free name is taken atomically against every
// other writer, other processes included.
Result<NewName> UnnamedFile::link_as_new(const std::string& path) {
  const std::string source = descriptor_path(file_.fd());
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return NewName::named;
  if (errno == EEXIST) return NewName::taken;
  return fail(os_error_text(errno));
}

// Where the file system cannot rename without replacing, a hard link takes the name as
// atomically, and the stand-in's own name goes after.
Result<NewName> UnnamedFile::move_as_new(const std::string& path) {
  if (rename_exclusively(temporary_, path) != 0) {
    if (errno == EEXIST) return NewName::taken;
    if (errno != EINVAL) return fail(os_error_text(errno));
    if (link_exclusively(temporary_, path) != 0) {
      if (errno == EEXIST) return NewName::taken;
      if (lacks_hard_links(errno)) return NewName::no_way_here;
      return fail(os_error_text(errno));
    }
    ::unlink(temporary_.c_str());
  }
  named_from_temporary();
  return NewName::named;
}

// A rename over a file makes some file systems (ext4) write the new contents out within the
// rename; started here, that happens before the contents have a hidden name.
void UnnamedFile::start_writing_out() {
  ::sync_file_range(file_.fd() >= 0 ? file_.fd() : lock_.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Only a named file can be renamed over another: an unnamed one gets a hidden name for the
// moment between its link and its rename, locked before it has the name.
Status UnnamedFile::link_under_temporary_name() {
  lock_as_writer(file_.fd());  // nobody else can hold a file without a name
  const std::string source = descriptor_path(file_.fd());
  auto temporary = take_temporary_name(folder_, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  if (!temporary) return fail(temporary.error());
  temporary_ = std::move(*temporary);
  return {};
}

Status UnnamedFile::name_replacing(const std::string& path) {
  if (temporary_.empty()) {
    if (Status linked = link_under_temporary_name(); !linked) return linked;
  }
  if (::rename(temporary_.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  named_from_temporary();
  if (file_.fd() < 0) return {};
  return file_.close();
}

Result<UnnamedFile> write_unnamed_file(const std::string& folder, ByteSpan data) {
  if (path_holds_nul(folder)) return fail(os_error_text(EINVAL));
  auto file = UnnamedFile::create_in(folder);
  if (!file) return file;
  if (Status filled = file->fill(data, {}); !filled) return fail(filled.error());
  return file;
}

Result<bool> write_new_file(const std::string& path, ByteSpan data) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  FileHandle file = create_unfinished(path);
  if (file.fd() < 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  Status written = write_all(file.fd(), data);
  if (written) written = file.close();
  if (!written) {
    discard_unfinished(path);
    return fail(written.error());
  }
  if (!forget_unfinished(path)) return fail(os_error_text(ECANCELED));
  return true;
}

Status replace_file(const std::string& path, ByteSpan data, const ReplaceOptions& options) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  // Held until the new contents have taken its place, the old file is let go after the rename,
  // so its blocks are freed then and not while the new contents have a hidden name.
  const FileHandle replaced(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  auto file = UnnamedFile::create_in(path_parent(path).value_or(""));
  if (!file) return fail(file.error());
  if (Status filled = file->fill(data, options); !filled) return filled;
  if (replaced.fd() >= 0) file->start_writing_out();
  return file->name_replacing(path);
}

void remove_abandoned_temporaries(const std::string& folder) {
  if (path_holds_nul(folder)) return;
  const std::string opened = folder.empty() ? "." : folder;
  const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(fd));
  if (!directory) {
    ::close(fd);
    return;
  }
  for (const std::string& name : temporary_names_in(directory.get())) remove_if_abandoned(fd, name);
}

void abandon_unfinished_writes() {
  UnfinishedFiles& unfinished = unfinished_files();
  std::lock_guard lock(unfinished.mutex);
  unfinished.abandoned = true;
  for (const std::string& name : unfinished.names) ::unlink(name.c_str());
  unfinished.names.clear();
}

void limit_file_naming_for_testing(FileNamingLimit limit) { naming_limit.store(limit, std::memory_order_relaxed); }

}  // namespace tosvik
