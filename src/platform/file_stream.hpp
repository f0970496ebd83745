#pragma once
// A ByteStream over an open file, for readers that take only the first part of a file.

#include "support/byte_stream.hpp"

namespace tosvik {

// A stream over an open file descriptor, which it borrows and does not close. Failures carry
// the operating system's error text.
class FileDescriptorStream final : public ByteStream {
 public:
  explicit FileDescriptorStream(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(MutableByteSpan buffer) override;

 private:
  int fd_;
};

}  // namespace tosvik
