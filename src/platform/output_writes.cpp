#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/files_testing.hpp"
#include "platform/os_error.hpp"
#include "platform/system_calls.hpp"
#include "platform/temporary_files.hpp"
#include "support/file_names.hpp"

namespace tosvik {
namespace {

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

FileHandle open_unnamed_in(int folder) {
  if (naming_limit.load(std::memory_order_relaxed) != FileNamingLimit::none) {
    errno = EOPNOTSUPP;
    return FileHandle(-1);
  }
  return FileHandle(retrying([&] { return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
}

// A folder removed while open answers an O_TMPFILE open with EPERM on some file systems (ext4):
// the missing folder is what the user needs to hear of.
int unnamed_file_error(int folder, int error) {
  struct stat info {};
  if (::fstat(folder, &info) == 0 && info.st_nlink == 0) return ENOENT;
  return error;
}

// Renames without ever replacing; EINVAL where the file system cannot (NFS).
int rename_exclusively(int folder, const std::string& from, const std::string& to) {
  if (naming_limited_to({FileNamingLimit::no_unnamed_files_nor_exclusive_rename,
                         FileNamingLimit::no_unnamed_files_nor_exclusive_rename_nor_hard_links})) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
}

int link_exclusively(int folder, const std::string& from, const std::string& to) {
  if (naming_limited_to({FileNamingLimit::no_unnamed_files_nor_exclusive_rename_nor_hard_links})) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(folder, from.c_str(), folder, to.c_str(), 0);
}

// Links the open file, which may have no name, as `name` in `folder` without special rights.
int link_descriptor(int fd, int folder, const std::string& name) {
  const std::string source = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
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

Result<bool> create_folder(const std::string& path) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return fail(os_error_text(errno));
  auto info = link_status(path);
  if (!info) return fail(info.error());
  return S_ISDIR(info->st_mode);
}

UnnamedFile::UnnamedFile(FileHandle file, FileHandle lock, std::shared_ptr<const Folder> folder, std::string temporary,
                         std::uint64_t unfinished)
    : file_(std::move(file)),
      lock_(std::move(lock)),
      folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      unfinished_(unfinished) {}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : file_(std::move(other.file_)),
      lock_(std::move(other.lock_)),
      folder_(std::move(other.folder_)),
      temporary_(std::exchange(other.temporary_, {})),
      unfinished_(std::exchange(other.unfinished_, 0)) {}

// The name goes before the lock (a member, closed after this body).
UnnamedFile::~UnnamedFile() {
  if (unfinished_ != 0) discard_unfinished(unfinished_);
}

void UnnamedFile::named_from_temporary() {
  forget_unfinished(std::exchange(unfinished_, 0));
  temporary_.clear();
}

Result<UnnamedFile> UnnamedFile::create_in(std::shared_ptr<const Folder> shared) {
  const int folder = shared->fd();
  FileHandle unnamed = open_unnamed_in(folder);
  if (unnamed.fd() >= 0) return UnnamedFile(std::move(unnamed), FileHandle(-1), std::move(shared), {}, 0);
  if (!lacks_unnamed_files(errno)) return fail(os_error_text(unnamed_file_error(folder, errno)));
  std::optional<FileHandle> file;
  std::optional<FileHandle> lock;
  auto temporary = take_temporary_name(folder, [&](const std::string& name) {
    FileHandle created = create_exclusively(folder, name);
    if (created.fd() < 0) return false;
    if (!locked_under_own_name(folder, name, created.fd())) {
      errno = EEXIST;  // the sweep that holds it removes it
      return false;
    }
    FileHandle second(::fcntl(created.fd(), F_DUPFD_CLOEXEC, 0));
    if (second.fd() < 0) {
      const int error = errno;
      ::unlinkat(folder, name.c_str(), 0);
      errno = error;
      return false;
    }
    file.emplace(std::move(created));
    lock.emplace(std::move(second));
    return true;
  });
  if (!temporary) return fail(temporary.error());
  return UnnamedFile(std::move(*file), std::move(*lock), std::move(shared), std::move(temporary->name),
                     temporary->entry);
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

Result<NewName> UnnamedFile::name_as_new(const std::string& name) {
  if (!is_entry_name(name)) return fail(os_error_text(EINVAL));
  auto named = temporary_.empty() ? link_as_new(name) : move_as_new(name);
  if (!named || *named != NewName::named || file_.fd() < 0) return named;
  if (Status closed = file_.close(); !closed) return fail(closed.error());
  return NewName::named;
}

// A link never replaces what has the name, so a free name is taken atomically against every
// other writer, other processes included.
Result<NewName> UnnamedFile::link_as_new(const std::string& name) {
  if (link_descriptor(file_.fd(), folder_fd(), name) == 0) return NewName::named;
  if (errno == EEXIST) return NewName::taken;
  return fail(os_error_text(errno));
}

// Where the file system cannot rename without replacing, a hard link takes the name as
// atomically, and the stand-in's own name goes after.
Result<NewName> UnnamedFile::move_as_new(const std::string& name) {
  if (rename_exclusively(folder_fd(), temporary_, name) != 0) {
    if (errno == EEXIST) return NewName::taken;
    if (errno != EINVAL) return fail(os_error_text(errno));
    if (link_exclusively(folder_fd(), temporary_, name) != 0) {
      if (errno == EEXIST) return NewName::taken;
      if (lacks_hard_links(errno)) return NewName::no_way_here;
      return fail(os_error_text(errno));
    }
    ::unlinkat(folder_fd(), temporary_.c_str(), 0);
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
  auto temporary = take_temporary_name(
      folder_fd(), [&](const std::string& name) { return link_descriptor(file_.fd(), folder_fd(), name) == 0; });
  if (!temporary) return fail(temporary.error());
  temporary_ = std::move(temporary->name);
  unfinished_ = temporary->entry;
  return {};
}

Status UnnamedFile::name_replacing(const std::string& name) {
  if (temporary_.empty()) {
    if (Status linked = link_under_temporary_name(); !linked) return linked;
  }
  if (::renameat(folder_fd(), temporary_.c_str(), folder_fd(), name.c_str()) != 0) return fail(os_error_text(errno));
  named_from_temporary();
  if (file_.fd() < 0) return {};
  return file_.close();
}

Result<UnnamedFile> write_unnamed_file(std::shared_ptr<const Folder> folder, ByteSpan data) {
  auto file = UnnamedFile::create_in(std::move(folder));
  if (!file) return file;
  if (Status filled = file->fill(data, {}); !filled) return fail(filled.error());
  return file;
}

Result<bool> write_new_file(const Folder& folder, const std::string& name, ByteSpan data) {
  if (!is_entry_name(name)) return fail(os_error_text(EINVAL));
  std::uint64_t entry = 0;
  FileHandle file = create_unfinished(folder.fd(), name, entry);
  if (file.fd() < 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  Status written = write_all(file.fd(), data);
  if (written) written = file.close();
  if (!written) {
    discard_unfinished(entry);
    return fail(written.error());
  }
  if (!forget_unfinished(entry)) return fail(os_error_text(ECANCELED));
  return true;
}

Status replace_file(std::shared_ptr<const Folder> folder, const std::string& name, ByteSpan data,
                    const ReplaceOptions& options) {
  if (!is_entry_name(name)) return fail(os_error_text(EINVAL));
  // Held until the new contents have taken its place, the old file is let go after the rename,
  // so its blocks are freed then and not while the new contents have a hidden name.
  const FileHandle replaced(::openat(folder->fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  auto file = UnnamedFile::create_in(std::move(folder));
  if (!file) return fail(file.error());
  if (Status filled = file->fill(data, options); !filled) return filled;
  if (replaced.fd() >= 0) file->start_writing_out();
  return file->name_replacing(name);
}

Status replace_file(const std::string& path, ByteSpan data, const ReplaceOptions& options) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  const std::string parent = path_parent(path).value_or("");
  FileHandle opened(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.fd() < 0) return fail(os_error_text(errno));
  return replace_file(std::make_shared<const Folder>(Folder(std::move(opened))), path_file_name(path).value_or(""),
                      data, options);
}

void limit_file_naming_for_testing(FileNamingLimit limit) { naming_limit.store(limit, std::memory_order_relaxed); }

}  // namespace tosvik
