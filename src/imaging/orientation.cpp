/*
 * Each transform is a map from a destination pixel to its source pixel, handed to remap_image,
 * which rebuilds whichever sample vector the image holds and then swaps width and height for
 * quarter turns. The maps capture the old width and height by value, so updating the image's size
 * afterwards does not disturb them.
 */
#include "imaging/orientation.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tosvik {
namespace {

// Source coordinates of one destination pixel.
struct SourceAt {
  std::size_t x, y;
};

// Builds the picture of size (out_width, out_height) whose pixel (x, y) is the source pixel
// that `source_of(x, y)` names.
template <class T, class Map>
std::vector<T> remap(const std::vector<T>& in, std::size_t in_width, std::size_t channels, std::size_t out_width,
                     std::size_t out_height, Map source_of) {
  // Turns and mirrors keep the pixel count, so the output has exactly the input's sample count.
  std::vector<T> out(in.size());
  for (std::size_t y = 0; y < out_height; ++y) {
    for (std::size_t x = 0; x < out_width; ++x) {
      SourceAt s = source_of(x, y);
      const T* from = &in[(s.y * in_width + s.x) * channels];
      std::copy(from, from + channels, &out[(y * out_width + x) * channels]);
    }
  }
  return out;
}

template <class Map>
void remap_image(PixelImage& image, bool swaps_sides, Map source_of) {
  const std::size_t width = image.width, height = image.height;
  const std::size_t out_width = swaps_sides ? height : width;
  const std::size_t out_height = swaps_sides ? width : height;
  const std::size_t channels = channel_count(image.layout);
  // std::visit passes the active vector, so one template instance each serves 8-bit, 16-bit and
  // float samples.
  std::visit([&](auto& samples) { samples = remap(samples, width, channels, out_width, out_height, source_of); },
             image.samples);
  image.width = static_cast<std::uint32_t>(out_width);
  image.height = static_cast<std::uint32_t>(out_height);
}

}  // namespace

void rotate_cw_90(PixelImage& image) {
  const std::size_t height = image.height;
  // For a 3x2 image the output is 2x3 and its pixel (0, 0) comes from source (0, 1), the
  // bottom-left pixel.
  remap_image(image, true, [=](std::size_t x, std::size_t y) { return SourceAt{y, height - 1 - x}; });
}

void rotate_180(PixelImage& image) {
  const std::size_t width = image.width, height = image.height;
  remap_image(image, false, [=](std::size_t x, std::size_t y) { return SourceAt{width - 1 - x, height - 1 - y}; });
}

void rotate_cw_270(PixelImage& image) {
  const std::size_t width = image.width;
  // For a 3x2 image the output is 2x3 and its pixel (0, 0) comes from source (2, 0), the top-right
  // pixel.
  remap_image(image, true, [=](std::size_t x, std::size_t y) { return SourceAt{width - 1 - y, x}; });
}

void flip_left_right(PixelImage& image) {
  const std::size_t width = image.width;
  remap_image(image, false, [=](std::size_t x, std::size_t y) { return SourceAt{width - 1 - x, y}; });
}

void flip_top_bottom(PixelImage& image) {
  const std::size_t height = image.height;
  remap_image(image, false, [=](std::size_t x, std::size_t y) { return SourceAt{x, height - 1 - y}; });
}

}  // namespace tosvik
