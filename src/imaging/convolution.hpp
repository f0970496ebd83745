#pragma once
// Separable convolution resampling of 8-bit RGB and RGBA pixels.
//
// Each axis gets a table of fixed-point weights (14 fractional bits, every output sample's
// weights summing to exactly 1 << 14). Work goes row by row: each source row is filtered
// horizontally into a ring of float rows (four floats a pixel) just deep enough for the
// vertical filter, and each output row is filtered vertically from that ring and rounded back
// to bytes. RGB and opaque RGBA rows are filtered from their bytes with integer weights, which
// sums exactly, so opaque colour stays exact and an opaque RGBA image comes out with the
// colours of the same RGB image. RGBA rows with any transparency are first widened to exact
// 16-bit premultiplied samples (colour times alpha), so hidden colour under alpha 0 weighs
// nothing. One object keeps its tables and scratch rows between calls, so a worker that
// resizes again allocates nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "support/result.hpp"

namespace tosvik {

enum class ResampleMode { lanczos3, bilinear };

// Which implementation of the inner loops to use: the fastest one the processor supports, or
// the portable one (tests compare the two).
enum class ConvolutionKernels { fastest, portable };

// The weights of one axis: output sample i reads `counts[i]` input samples from `starts[i]` on,
// with the weights at `weights[i * taps]` (as integers over 1 << 14 in `fixed`); the table is
// padded with zero weights to `taps`.
struct AxisWeights {
  std::uint32_t source_length = 0;
  std::uint32_t target_length = 0;
  ResampleMode mode = ResampleMode::lanczos3;
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> counts;
  std::vector<float> weights;
  std::vector<std::int16_t> fixed;
};

// Fills `axis` for resampling `source_length` samples to `target_length` (both at least 1),
// reusing its storage. Sample centres map as src = (dst + 0.5) * source / target - 0.5.
void compute_axis_weights(AxisWeights& axis, std::uint32_t source_length, std::uint32_t target_length,
                          ResampleMode mode);

// Checks that `source` can be read as width x height pixels of `channels` (3 or 4) bytes.
Status check_convolution_source(std::span<const std::uint8_t> source, std::uint32_t width,
                                std::uint32_t height, unsigned channels);

struct ConvolutionLoops;

class ConvolutionResizer {
 public:
  explicit ConvolutionResizer(ConvolutionKernels kernels = ConvolutionKernels::fastest);

  // Resamples the whole source into the whole destination (same channel count). The source
  // must pass check_convolution_source; the destination must hold target_width x
  // target_height pixels.
  Status resize(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                unsigned channels, std::span<std::uint8_t> destination, std::uint32_t target_width,
                std::uint32_t target_height, ResampleMode mode);

 private:
  const ConvolutionLoops* loops_;
  AxisWeights horizontal_;
  AxisWeights vertical_;
  std::vector<std::uint8_t> padded_row_;
  std::vector<std::int16_t> premultiplied_row_;
  std::vector<float> ring_;
  std::vector<const float*> ring_rows_;
  std::vector<float> output_row_;
};

}  // namespace tosvik
