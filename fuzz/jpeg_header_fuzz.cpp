// Reads a JPEG header from arbitrary bytes, directly and through a small buffer, and checks
// that both give the same answer and that a header is a prefix of the input.
#include <algorithm>

#include "fuzz_support.hpp"
#include "metadata/jpeg_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  using fuzz::require;
  const ByteSpan input(data, size);
  SpanByteStream direct(input);
  const auto header = read_jpeg_header(direct);

  SpanByteStream inner(input);
  BufferedByteStream buffered(inner, size % 13 + 1);
  const auto through_buffer = read_jpeg_header(buffered);

  require(header.has_value() == through_buffer.has_value());
  if (!header) {
    require(header.error() == through_buffer.error());
    return 0;
  }
  require(*header == *through_buffer);
  require(header->size() <= size && std::equal(header->begin(), header->end(), data));
  return 0;
}
