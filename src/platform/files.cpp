#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tosvik {
namespace {

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

Status require_regular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  return fail(os_error_text(S_ISDIR(info.st_mode) ? EISDIR : ENXIO));
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<struct stat> path_status(const std::string& path) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return info;
}

Result<struct stat> regular_file_status(const std::string& path) {
  auto info = path_status(path);
  if (!info) return info;
  if (Status regular = require_regular(*info); !regular) return fail(regular.error());
  return info;
}

Result<FileHandle> open_regular_file(const std::string& path) {
  if (holds_nul(path)) return fail(os_error_text(EINVAL));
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

}  // namespace tosvik
