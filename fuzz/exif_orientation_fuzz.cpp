// Reading the orientation from arbitrary TIFF-structured data: it
// never reads outside the data and answers nothing or an orientation of 1..8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/exif_rebuild.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto orientation = tosvik::exif_orientation(tosvik::ByteSpan(data, size));
  if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
  return 0;
}
