/*
 * Converts pixels sample by sample into freshly allocated 8-bit RGB or RGBA, with one to_u8
 * overload per sample type picked through the template, and composites RGBA over white.
 */
#include "imaging/layout_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tosvik {

namespace {

std::uint8_t to_u8(std::uint8_t v) { return v; }
// Adding 32767 before dividing rounds to nearest: 32768 gives 8388607 / 65535 = 128, and 65535
// gives 255.
std::uint8_t to_u8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535); }
std::uint8_t to_u8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  // 0.5 gives lround(127.5) = 128; halves round away from zero.
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Converts the first `pixels` pixels; the sample buffer may be longer than the image.
template <class Sample>
void convert_samples(std::span<const Sample> in, std::size_t pixels, unsigned in_channels, std::uint8_t* out,
                     unsigned out_channels) {
  const bool in_gray = in_channels <= 2;
  const bool in_alpha = in_channels == 2 || in_channels == 4;
  // A short buffer converts only the whole pixels it holds; the rest of out keeps the zeros it was
  // allocated with.
  pixels = std::min(pixels, in.size() / in_channels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const Sample* s = in.data() + p * in_channels;
    std::uint8_t* d = out + p * out_channels;
    if (in_gray) {
      d[0] = d[1] = d[2] = to_u8(s[0]);
    } else {
      d[0] = to_u8(s[0]);
      d[1] = to_u8(s[1]);
      d[2] = to_u8(s[2]);
    }
    // Alpha is the last sample for both grey-alpha and RGBA input; a three-channel output drops
    // it.
    if (out_channels == 4) d[3] = in_alpha ? to_u8(s[in_channels - 1]) : 255;
  }
}

PixelImage convert_to(const PixelImage& image, PixelLayout target) {
  const unsigned out_channels = channel_count(target);
  PixelImage out{
      image.width, image.height, target,
      std::vector<std::uint8_t>(static_cast<std::size_t>(std::uint64_t{image.width} * image.height * out_channels))};
  std::uint8_t* dst = out.u8().data();
  const unsigned in_channels = channel_count(image.layout);
  const std::size_t pixels = static_cast<std::size_t>(std::uint64_t{image.width} * image.height);
  // Each branch reads the variant alternative of the layout's type; a mismatched variant makes
  // std::get throw std::bad_variant_access.
  switch (sample_type(image.layout)) {
    case SampleType::u8: convert_samples(image.u8(), pixels, in_channels, dst, out_channels); break;
    case SampleType::u16: convert_samples(image.u16(), pixels, in_channels, dst, out_channels); break;
    case SampleType::f32: convert_samples(image.f32(), pixels, in_channels, dst, out_channels); break;
  }
  return out;
}

}  // namespace

PixelImage convert_to_rgb8(const PixelImage& image) { return convert_to(image, PixelLayout::rgb8); }
PixelImage convert_to_rgba8(const PixelImage& image) { return convert_to(image, PixelLayout::rgba8); }
PixelImage convert_to_8bit_by_channel_rule(const PixelImage& image) {
  return convert_to(image, has_alpha(image.layout) ? PixelLayout::rgba8 : PixelLayout::rgb8);
}

// Expects an rgba8 image with at least width x height x 4 bytes; the layout is not checked.
PixelImage flatten_onto_white(const PixelImage& rgba8) {
  const std::uint64_t pixel_count = std::uint64_t{rgba8.width} * rgba8.height;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pixel_count * 3));
  const std::uint8_t* in = rgba8.u8().data();
  for (std::uint64_t p = 0; p < pixel_count; ++p) {
    const unsigned alpha = in[p * 4 + 3];
    // The white term carries the rounding: alpha 0 gives 65152 / 255 = 255, and alpha 128 over
    // colour 0 gives 32512 / 255 = 127.
    const unsigned white = 255u * (255u - alpha) + 127u;
    for (unsigned c = 0; c < 3; ++c) rgb[p * 3 + c] = static_cast<std::uint8_t>((in[p * 4 + c] * alpha + white) / 255u);
  }
  return PixelImage{rgba8.width, rgba8.height, PixelLayout::rgb8, std::move(rgb)};
}

}  // namespace tosvik
