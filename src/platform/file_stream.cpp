/*
 * Reads up to buffer.size() bytes from the descriptor's position and calls again when a signal
 * interrupts the read; a result of 0 means the file has ended.
 */
#include "platform/file_stream.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tosvik {

Result<std::size_t> FileDescriptorStream::read_some(MutableByteSpan buffer) {
  while (true) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(os_error_text(errno));
    }
  }
}

}  // namespace tosvik
