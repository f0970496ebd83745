// Reads the frame size from arbitrary bytes taken as AV1 OBUs.
#include <cstddef>
#include <cstdint>

#include "codecs/av1_sequence_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tosvik::av1_frame_size(tosvik::ByteSpan(data, size));
  return 0;
}
