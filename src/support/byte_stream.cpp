/*
 * Adapters that share ByteStream's contract: a read of zero bytes means the end. read_exact loops
 * until the buffer is full, SpanByteStream consumes its borrowed view, BufferedByteStream keeps
 * its unread bytes in [begin_, end_), and LimitedByteStream clamps each read to its remaining
 * budget.
 */
#include "support/byte_stream.hpp"

#include <algorithm>

namespace tosvik {

Status read_exact(ByteStream& stream, MutableByteSpan buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = stream.read_some(buffer.subspan(filled));
    if (!got) {
      return fail(std::move(got.error()));
    }
    // A zero-byte read before the buffer is full is the end of the stream, which read_exact turns
    // into an error.
    if (*got == 0) {
      return fail("unexpected end of file");
    }
    filled += *got;
  }
  return {};
}

Result<std::size_t> SpanByteStream::read_some(MutableByteSpan buffer) {
  const std::size_t count = std::min(buffer.size(), data_.size());
  std::copy_n(data_.begin(), count, buffer.begin());
  data_ = data_.subspan(count);
  return count;
}

BufferedByteStream::BufferedByteStream(ByteStream& inner, std::size_t capacity)
    : inner_(inner), buffer_(std::max<std::size_t>(capacity, 1)) {}

Result<std::size_t> BufferedByteStream::read_some(MutableByteSpan buffer) {
  if (buffer.empty()) {
    return std::size_t{0};
  }
  // The buffer is refilled only when it is empty, so bytes left from an earlier fill are always
  // handed out first.
  if (begin_ == end_) {
    // A read at least as large as the buffer gains nothing from it.
    if (buffer.size() >= buffer_.size()) {
      return inner_.read_some(buffer);
    }
    auto got = inner_.read_some(buffer_);
    if (!got) {
      return fail(std::move(got.error()));
    }
    begin_ = 0;
    end_ = *got;
  }
  const std::size_t count = std::min(buffer.size(), end_ - begin_);
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), count, buffer.begin());
  begin_ += count;
  return count;
}

Result<std::size_t> LimitedByteStream::read_some(MutableByteSpan buffer) {
  // Once the budget reaches 0, the inner stream is asked for 0 bytes, which reads as the end. Only
  // bytes actually read are subtracted.
  const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  auto got = inner_.read_some(buffer.first(allowed));
  if (got) {
    remaining_ -= *got;
  }
  return got;
}

}  // namespace tosvik
