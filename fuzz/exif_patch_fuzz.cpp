// EXIF patching over arbitrary segments: it never reads or writes outside the segment, a
// success has exactly the segment's size, and asking for no change gives the segment back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/exif_patch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tosvik::ByteSpan segment(data, size);
  const auto unchanged = tosvik::patch_exif_segment(segment, 0, 0, false, false);
  if (unchanged && !std::equal(unchanged->begin(), unchanged->end(), segment.begin(), segment.end())) std::abort();

  const std::uint8_t knob = size > 0 ? data[size - 1] : 0;
  const std::uint32_t width = (knob & 1) ? 70000 : 1 + knob;
  const std::uint32_t height = (knob & 2) ? 0 : 65535;
  const auto patched = tosvik::patch_exif_segment(segment, width, height, knob & 4, knob & 8);
  if (patched && patched->size() != size) std::abort();
  return 0;
}
