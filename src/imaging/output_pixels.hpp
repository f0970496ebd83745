#pragma once
// What every encoder takes: 8-bit RGB (3 bytes a pixel) or RGBA (4 bytes a pixel), rows top to
// bottom without padding. The layout is told by the buffer length.

#include <cstdint>
#include <vector>

namespace tosvik {

struct OutputPixels {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tosvik
