#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include <fmt/format.h>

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
// only to the superuser). The set-user and set-group bits are kept only when both were given,
// so they never come to stand for another user.
Status take_over_attributes(int fd, const ReplacedAttributes& old) {
  bool owned_alike = true;
  if (old.owner) {
    owned_alike = ::fchown(fd, old.owner->user, old.owner->group) == 0;
    if (!owned_alike) ::fchown(fd, static_cast<uid_t>(-1), old.owner->group);
  }
  const mode_t mode = old.mode & (owned_alike ? 07777 : 01777);
  if (::fchmod(fd, mode) != 0) return fail(os_error_text(errno));
  return {};
}

// A hidden name ending in ".tmp" in the target's folder: no output carries that extension,
// and the same folder keeps the final rename atomic.
Result<FileHandle> create_temporary_beside(const std::string& path, std::string& temporary) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string folder = path_parent(path).value_or("");
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path_join(folder, fmt::format(".tosvik-{:016x}.tmp", random()));
    FileHandle file = create_exclusively(temporary);
    if (file.fd() >= 0) return file;
    if (errno != EEXIST) break;
  }
  return fail(os_error_text(errno));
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

// Gives a file this call created its attributes and contents, and closes it.
Status fill_file(FileHandle file, ByteSpan data, const ReplaceOptions& options) {
  if (options.attributes) {
    if (Status taken = take_over_attributes(file.fd(), *options.attributes); !taken) return taken;
  }
  if (Status written = write_all(file.fd(), data); !written) return written;
  if (Status synced = sync_if_asked(file, options.sync); !synced) return synced;
  return file.close();
}

// Fills a file this call created; a failed write removes it, so nothing truncated is left
// under a name that looks complete.
Status fill_created_file(FileHandle file, const std::string& path, ByteSpan data) {
  Status written = fill_file(std::move(file), data, {});
  if (!written) ::unlink(path.c_str());
  return written;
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

Result<bool> write_new_file(const std::string& path, ByteSpan data) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  FileHandle file = create_exclusively(path);
  if (file.fd() < 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  if (Status written = fill_created_file(std::move(file), path, data); !written) return fail(written.error());
  return true;
}

Status replace_file(const std::string& path, ByteSpan data, const ReplaceOptions& options) {
  if (path_holds_nul(path)) return fail(os_error_text(EINVAL));
  std::string temporary;
  auto file = create_temporary_beside(path, temporary);
  if (!file) return fail(file.error());
  Status filled = fill_file(std::move(*file), data, options);
  if (filled && ::rename(temporary.c_str(), path.c_str()) != 0) filled = fail(os_error_text(errno));
  if (!filled) ::unlink(temporary.c_str());
  return filled;
}

}  // namespace tosvik
