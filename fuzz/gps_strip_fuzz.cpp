// GPS removal over arbitrary segments: a success keeps the segment's size, and the result can be
// stripped again and patched without reading out of bounds. (Stripping twice need not give the
// same bytes: in malformed data another IFD may overlap the entries that the deletion shifts.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/exif_patch.hpp"
#include "metadata/gps_strip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto stripped = tosvik::strip_exif_gps(tosvik::ByteSpan(data, size));
  if (!stripped) return 0;
  if (stripped->size() != size) std::abort();
  const auto again = tosvik::strip_exif_gps(*stripped);
  if (again && again->size() != size) std::abort();
  (void)tosvik::patch_exif_segment(*stripped, 640, 480, true, true);
  return 0;
}
