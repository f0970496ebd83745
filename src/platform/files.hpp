#pragma once
// Opening the files a job reads. Inputs come from outside: a named pipe would block an open
// or a read for ever and a device never ends, so only regular files are read, and a path the
// operating system would see cut short at a NUL byte is refused before it reaches the system.

#include <sys/stat.h>

#include <string>

#include "support/result.hpp"

namespace tosvik {

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();

 private:
  int fd_;
};

// The metadata of `path`, following links. A path that holds a NUL byte fails with the text
// of EINVAL; every other failure with the operating system's error text.
Result<struct stat> path_status(const std::string& path);

// The metadata of `path` as path_status gives it, refused unless it describes a regular file:
// a directory with the text of EISDIR, anything else with the text of ENXIO.
Result<struct stat> regular_file_status(const std::string& path);

// `path` opened for reading without ever blocking in the open, refused as
// regular_file_status refuses what the open descriptor turns out to be.
Result<FileHandle> open_regular_file(const std::string& path);

}  // namespace tosvik
