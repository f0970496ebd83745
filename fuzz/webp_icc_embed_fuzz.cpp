// Embedding an ICC profile into arbitrary bytes taken for encoder output.
#include <cstddef>
#include <cstdint>

#include "codecs/webp_encoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t profile[] = {0, 0, 0, 3, 'a', 'c', 's'};
  const tosvik::Bytes webp(data, data + size);
  const bool transparency = size > 0 && (data[0] & 1) != 0;
  tosvik::embed_webp_icc(webp, 1 + size % 16383, 1 + size % 7, tosvik::ByteSpan(profile), transparency);
  return 0;
}
