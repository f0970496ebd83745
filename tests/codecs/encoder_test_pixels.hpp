#pragma once
// Pixel buffers for the encoder tests: smooth gradients with a little noise, so that quality
// and compression settings change the output the way they do on photographs.

#include <cstdint>
#include <string>

#include "support/bytes.hpp"

namespace tosvik::testing {

inline Bytes photo_like_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                               std::uint32_t seed = 1) {
  Bytes out(std::size_t{width} * height * channels);
  std::uint32_t state = seed;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t noise = (state >> 16) % 24;
        const std::uint32_t base = c == 3 ? 255 : (x * (c + 1) * 3 + y * (3 - c) * 2) % 200;
        out[i++] = c == 3 ? 255 : static_cast<std::uint8_t>(base + noise);
      }
    }
  }
  return out;
}

// Width and height from the header of a binary PPM or PGM ("P6\nW H\n255\n").
inline std::string pnm_size(const std::string& pnm) {
  std::size_t start = pnm.find('\n');
  if (start == std::string::npos) return {};
  const std::size_t end = pnm.find('\n', start + 1);
  return pnm.substr(start + 1, end - start - 1);
}

}  // namespace tosvik::testing
