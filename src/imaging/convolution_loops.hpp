#pragma once
// The inner loops of the convolution resizer, in a portable form and, where the processor has
// them, with AVX2 and FMA. Rows between the passes hold four floats a pixel (RGB with an unused
// fourth lane, or RGBA with colour premultiplied by alpha), in the units of the 8-bit samples.

#include <cstddef>
#include <cstdint>

#include "imaging/convolution.hpp"

namespace tosvik {

struct ConvolutionLoops {
  // True when every pixel of the RGBA row has alpha 255.
  bool (*opaque)(const std::uint8_t* row, std::uint32_t pixels);
  // RGBA bytes to 16-bit premultiplied samples: colour c * a, alpha a * 255, each less 32768.
  void (*widen_rgba)(const std::uint8_t* in, std::int16_t* out, std::uint32_t pixels);
  // One such row through the horizontal weights; `row` holds `taps` readable pixels from every
  // start.
  void (*horizontal_premultiplied)(const std::int16_t* row, const AxisWeights& axis, float* out);
  // The same straight from RGB or opaque RGBA bytes (no premultiplication needed); `row` must
  // also have 16 readable bytes beyond those pixels. The sums are exact.
  void (*horizontal_rgb_bytes)(const std::uint8_t* row, const AxisWeights& axis, float* out);
  void (*horizontal_rgba_bytes)(const std::uint8_t* row, const AxisWeights& axis, float* out);
  // out[i] = sum over k < count of rows[k][i] * weights[k], for i < length.
  void (*vertical)(const float* const* rows, const float* weights, std::uint32_t count, float* out, std::size_t length);
  // Floats back to rounded, clamped bytes; RGBA colour is divided by alpha again.
  void (*narrow_rgb)(const float* in, std::uint8_t* out, std::uint32_t pixels);
  void (*narrow_rgba)(const float* in, std::uint8_t* out, std::uint32_t pixels);
};

const ConvolutionLoops& portable_convolution_loops();
// The AVX2 loops when the processor supports AVX2 and FMA, otherwise the portable ones.
const ConvolutionLoops& fastest_convolution_loops();

}  // namespace tosvik
