#pragma once
// Sequential byte sources: an interface that reads up to N bytes at a time, with adapters over
// borrowed bytes, a buffering layer and a length limit. Readers that must not load a whole
// file take a ByteStream.

#include <cstddef>
#include <cstdint>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// A source of bytes read front to back.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to buffer.size() bytes into the front of `buffer` and returns how many; 0 only at
  // the end of the stream (or for an empty buffer).
  virtual Result<std::size_t> read_some(MutableByteSpan buffer) = 0;
};

// Fills `buffer` completely; the stream ending first is the error "unexpected end of file".
Status read_exact(ByteStream& stream, MutableByteSpan buffer);

// A stream over borrowed bytes.
class SpanByteStream final : public ByteStream {
 public:
  explicit SpanByteStream(ByteSpan data) : data_(data) {}
  Result<std::size_t> read_some(MutableByteSpan buffer) override;

 private:
  ByteSpan data_;
};

// Serves small reads of another stream from a buffer of `capacity` bytes (at least 1).
class BufferedByteStream final : public ByteStream {
 public:
  BufferedByteStream(ByteStream& inner, std::size_t capacity);
  Result<std::size_t> read_some(MutableByteSpan buffer) override;

 private:
  ByteStream& inner_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Ends another stream after `limit` bytes.
class LimitedByteStream final : public ByteStream {
 public:
  LimitedByteStream(ByteStream& inner, std::uint64_t limit) : inner_(inner), remaining_(limit) {}
  Result<std::size_t> read_some(MutableByteSpan buffer) override;

 private:
  ByteStream& inner_;
  std::uint64_t remaining_;
};

}  // namespace tosvik
