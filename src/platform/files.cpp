/*
 * Reads regular files and opens folders through raw system calls. Each path is checked for a NUL
 * byte before any call, and each system failure becomes a failed Result carrying the errno text.
 * FileHandle closes every descriptor opened here on every early return. The whole-file and offset
 * reads use pread at explicit offsets, so they leave the descriptor's position unchanged.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/system_calls.hpp"

namespace tosvik {
namespace {

Status require_regular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  // A directory is refused with EISDIR's text; any other non-regular file, such as a pipe or
  // device, with ENXIO's.
  return fail(os_error_text(S_ISDIR(info.st_mode) ? EISDIR : ENXIO));
}

// The folder `path` itself, or -1 with errno: ENOTDIR also for a link at its name.
int open_own_folder(const std::string& path) {
  if (path_holds_nul(path)) {
    errno = EINVAL;
    return -1;
  }
  // An empty path means the current folder; O_NOFOLLOW makes a link at the name fail rather than
  // be followed.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW reports a link as ELOOP; it is renamed so that callers see a link as not a folder.
  if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
  return fd;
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
  // release comes first, so the destructor cannot close the descriptor again; EINTR is not
  // reported, because the descriptor is already released.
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

Result<Folder> Folder::open(const std::string& path) {
  FileHandle folder(open_own_folder(path));
  if (folder.fd() < 0) return fail(os_error_text(errno));
  return Folder(std::move(folder));
}

Result<std::optional<Folder>> Folder::open_if_present(const std::string& path) {
  FileHandle folder(open_own_folder(path));
  if (folder.fd() >= 0) return std::optional<Folder>(Folder(std::move(folder)));
  // Nothing at the name and a non-folder at the name both mean no folder; every other errno is a
  // real failure.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<Folder>();
  return fail(os_error_text(errno));
}

Result<struct stat> link_status(const Folder& folder, const std::string& name) {
  // Only a single path component is accepted as a name.
  if (!is_entry_name(name)) return fail(os_error_text(EINVAL));
  struct stat info {};
  if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno));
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
  // Once the file is known to be regular, blocking mode is restored so that later reads behave
  // normally.
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return file;
}

Result<std::uint64_t> file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<Bytes> read_whole_file(int fd, std::uint64_t limit, std::uint64_t expected_size) {
  // Reading one byte past the limit shows a longer file: with a limit of 10, up to 11 bytes are
  // read. kNoReadLimit is kept as is so that adding one cannot wrap it to 0.
  const std::uint64_t wanted_total = limit == kNoReadLimit ? limit : limit + 1;
  Bytes data;
  // The one spare byte leaves room for the extra byte that shows a file longer than the limit.
  data.reserve(static_cast<std::size_t>(std::min(expected_size, limit) + 1));
  std::uint8_t chunk[65536];
  while (data.size() < wanted_total) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof chunk, wanted_total - data.size());
    const ssize_t got =
        retrying([&] { return ::pread(fd, chunk, static_cast<std::size_t>(wanted), static_cast<off_t>(data.size())); });
    if (got < 0) return fail(os_error_text(errno));
    // A zero-byte read is end of file, and the data read so far is returned.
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
    // An error and end of file both stop the loop; the caller only sees a count shorter than
    // out.size().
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
    // A partial write drops only the bytes written and loops for the rest.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tosvik
