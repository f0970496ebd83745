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

#include "imaging/resample_mode.hpp"
#include "support/result.hpp"

namespace tosvik {

// Which implementation of the inner loops to use: the fastest one the processor supports, or
// the portable one (tests compare the two).
enum class ConvolutionKernels { fastest, portable };

// Above this reduction ratio the filter's weights would grow too small for their 14 bits, so
// the axis is first averaged in runs of `box` samples (exactly, in integers or doubles) and the
// filter reduces the rest, at most this ratio.
inline constexpr double max_filter_ratio = 64.0;

// The weights of one axis: output sample i reads `counts[i]` input samples from `starts[i]` on,
// with the weights at `weights[i * taps]` (as integers over 1 << 14 in `fixed`); the table is
// padded with zero weights to `taps`. The input samples are the averages of runs of `box`
// source samples (the last run may be shorter), `box_count` of them; 1 and the source length
// when there is no averaging.
struct AxisWeights {
  std::uint32_t source_length = 0;
  std::uint32_t target_length = 0;
  ResampleMode mode = ResampleMode::lanczos3;
  std::uint32_t box = 1;
  std::uint32_t box_count = 0;
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> counts;
  std::vector<float> weights;
  std::vector<std::int16_t> fixed;
};

// Fills `axis` for resampling `source_length` samples to `target_length` (both at least 1),
// reusing its storage. Sample centres map as src = (dst + 0.5) * source / target - 0.5; an
// averaged run counts at its own centre with the weight of the samples it holds.
void compute_axis_weights(AxisWeights& axis, std::uint32_t source_length, std::uint32_t target_length,
                          ResampleMode mode);

// Checks that `source` can be read as width x height pixels of `channels` (3 or 4) bytes.
Status check_convolution_source(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                unsigned channels);

struct ConvolutionLoops;

class ConvolutionResizer {
 public:
  explicit ConvolutionResizer(ConvolutionKernels kernels = ConvolutionKernels::fastest);

  // Resamples the whole source into the whole destination (same channel count). The source
  // must pass check_convolution_source; the destination must hold target_width x
  // target_height pixels.
  Status resize(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height, unsigned channels,
                std::span<std::uint8_t> destination, std::uint32_t target_width, std::uint32_t target_height,
                ResampleMode mode);

 private:
  const ConvolutionLoops* loops_;
  AxisWeights horizontal_;
  AxisWeights vertical_;
  std::vector<std::uint8_t> padded_row_;
  std::vector<std::int16_t> premultiplied_row_;
  std::vector<float> row_of_run_;
  std::vector<double> run_sum_;
  std::vector<float> ring_;
  std::vector<const float*> ring_rows_;
  std::vector<float> output_row_;
};

}  // namespace tosvik
