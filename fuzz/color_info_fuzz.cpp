// Colour reading on arbitrary bytes under every container rule.
#include <cstddef>
#include <cstdint>

#include "color/color_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tosvik::ByteSpan bytes(data, size);
  for (const char* path : {"in.png", "in.webp", "in.avif", "in.heic", "in.tif", "in.jpg"}) {
    auto info = tosvik::read_color_info(path, bytes);
    if (info && info->icc_profile && info->derived_profile) __builtin_trap();  // never both
  }
  return 0;
}
