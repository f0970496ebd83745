// Counts the scans of arbitrary bytes, and checks that every counted scan took bytes of its
// own and that the count only grows as bytes are added at the end.
#include "fuzz_support.hpp"
#include "metadata/jpeg_scans.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  using fuzz::require;
  const ByteSpan input(data, size);
  const std::size_t scans = count_jpeg_scans(input);
  require(scans <= size / 4);

  Bytes ended(input.begin(), input.end());
  ended.insert(ended.end(), {0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02});
  require(count_jpeg_scans(ended) >= scans);
  require(count_jpeg_scans(input.first(size / 2)) <= scans);
  return 0;
}
