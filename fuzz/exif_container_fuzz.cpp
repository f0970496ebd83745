// EXIF from TIFF, WebP and AVIF/HEIF containers over arbitrary files:
// any result is one well-formed APP1 Exif segment within the size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/jpeg_app1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto segment = tosvik::exif_app1_from_container(tosvik::ByteSpan(data, size));
  if (!segment) return 0;
  if (!tosvik::has_exif_identifier(*segment) || segment->size() > tosvik::kMaxExifPayload + 10) std::abort();
  return 0;
}
