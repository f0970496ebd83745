/*
 * Describes layouts by sample type and channel count through constexpr switches, and PixelImage
 * pairs a layout with a variant of sample vectors whose active alternative must match that
 * layout's sample type. The accessors hand out spans over the whole vector, which may hold more
 * samples than sample_count.
 */
#pragma once
// A decoded picture: width, height and interleaved samples in one of ten layouts, rows packed
// top to bottom without gaps.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tosvik {

enum class PixelLayout {
  gray8,
  gray_alpha8,
  rgb8,
  rgba8,
  gray16,
  gray_alpha16,
  rgb16,
  rgba16,
  rgb32f,
  rgba32f,
};

// The order of these enumerators matches the alternatives of PixelSamples, so a SampleType cast to
// an integer equals the variant index the resizer checks against.
enum class SampleType { u8, u16, f32 };

constexpr unsigned channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::gray8:
    case PixelLayout::gray16: return 1;
    case PixelLayout::gray_alpha8:
    case PixelLayout::gray_alpha16: return 2;
    case PixelLayout::rgb8:
    case PixelLayout::rgb16:
    case PixelLayout::rgb32f: return 3;
    case PixelLayout::rgba8:
    case PixelLayout::rgba16:
    case PixelLayout::rgba32f: return 4;
  }
  // Reached only for a value outside the enumerators; the fallbacks below do the same.
  return 0;
}

constexpr SampleType sample_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::gray8:
    case PixelLayout::gray_alpha8:
    case PixelLayout::rgb8:
    case PixelLayout::rgba8: return SampleType::u8;
    case PixelLayout::gray16:
    case PixelLayout::gray_alpha16:
    case PixelLayout::rgb16:
    case PixelLayout::rgba16: return SampleType::u16;
    case PixelLayout::rgb32f:
    case PixelLayout::rgba32f: return SampleType::f32;
  }
  return SampleType::u8;
}

constexpr unsigned bytes_per_sample(PixelLayout layout) {
  switch (sample_type(layout)) {
    case SampleType::u8: return 1;
    case SampleType::u16: return 2;
    case SampleType::f32: return 4;
  }
  return 1;
}

// True for the two- and four-channel layouts, the ones whose last channel is alpha.
constexpr bool has_alpha(PixelLayout layout) { return channel_count(layout) == 2 || channel_count(layout) == 4; }

// Samples of the image: bytes for 8-bit layouts, 16-bit words or floats for the others.
using PixelSamples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

struct PixelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::rgb8;
  PixelSamples samples;

  // Width, height and channels multiplied in 64 bits; the sample vector must hold at least this
  // many.
  std::uint64_t sample_count() const { return std::uint64_t{width} * height * channel_count(layout); }

  // std::get throws std::bad_variant_access when the image holds another sample type.
  std::span<std::uint8_t> u8() { return std::get<std::vector<std::uint8_t>>(samples); }
  std::span<const std::uint8_t> u8() const { return std::get<std::vector<std::uint8_t>>(samples); }
  std::span<std::uint16_t> u16() { return std::get<std::vector<std::uint16_t>>(samples); }
  std::span<const std::uint16_t> u16() const { return std::get<std::vector<std::uint16_t>>(samples); }
  std::span<float> f32() { return std::get<std::vector<float>>(samples); }
  std::span<const float> f32() const { return std::get<std::vector<float>>(samples); }
};

}  // namespace tosvik
