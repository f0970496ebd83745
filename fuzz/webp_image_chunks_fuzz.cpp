// Arbitrary bytes taken for encoder output: the image is cut out of them, then a file with an
// ICC profile is written around it, whose RIFF size must match its length.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "metadata/webp_chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  static const std::uint8_t profile[] = {0, 0, 0, 3, 'a', 'c', 's'};
  auto image = webp_image_chunks(Bytes(data, data + size));
  if (!image) return 0;
  const bool transparency = size > 0 && (data[0] & 1) != 0;
  const auto file =
      write_webp_file(std::move(*image), 1 + size % 16383, 1 + size % 7, transparency, {ByteSpan(profile)});
  fuzz::require(file && *load_u32le(*file, 4) + std::uint64_t{8} == file->size());
  return 0;
}
