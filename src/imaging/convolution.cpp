/*
 * Resizes 8-bit RGB and RGBA pixels in two separable passes driven by one weight table per axis.
 * compute_axis_weights maps each output sample to an inclusive window of input samples and
 * quantises that window's weights, averaging the axis in runs first when the reduction exceeds
 * max_filter_ratio; asked again for the same lengths and mode, it returns at once.
 * ConvolutionResizer::resize checks both buffers and fills the two tables. It then walks the
 * output rows in order: each source row, or mean of a run of rows, that a window needs is filtered
 * horizontally once into a ring slot chosen by its index modulo the vertical taps, and the slots
 * are combined vertically and narrowed to bytes. The ring works because window starts never move
 * backwards as the output row grows.
 */
#include "imaging/convolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "imaging/convolution_loops.hpp"
#include "support/bytes.hpp"

namespace tosvik {

namespace {

// The integer weights are held as std::int16_t, so 14 fractional bits leave room for the sign and
// for a weight somewhat above one.
constexpr int weight_bits = 14;
constexpr std::int64_t weight_one = std::int64_t{1} << weight_bits;

// Radius in input samples before stretching; every mode other than lanczos3 gets the triangle's
// radius 1, matching filter_value.
double filter_radius(ResampleMode mode) { return mode == ResampleMode::lanczos3 ? 3.0 : 1.0; }

// sinc(x) * sinc(x / 3) written as one fraction; near zero it returns the limit 1 instead of 0 /
// 0. For example x = 0.5 gives 3 * 1 * 0.5 / (pi / 2)^2, about 0.608.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= 3.0) return 0.0;
  if (x < 1e-9) return 1.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Linear kernel: x = 0.25 weighs 0.75, and the weight is zero from 1 on.
double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double filter_value(ResampleMode mode, double x) { return mode == ResampleMode::lanczos3 ? lanczos3(x) : triangle(x); }

// Inclusive bounds, in input sample indices.
struct Window {
  std::int64_t first;
  std::int64_t last;
};

// The input samples whose centres lie strictly within the filter's support around `centre`.
Window window_around(double centre, double support, std::uint32_t source_length) {
  // Keeps the k with |k + 0.5 - centre| < support: floor(...) + 1 is the smallest integer strictly
  // above the lower bound, ceil(...) - 1 the largest strictly below the upper. With centre 2.0 and
  // support 1.0, first = floor(0.5) + 1 = 1 and last = ceil(2.5) - 1 = 2, samples at distance 0.5
  // each.
  const std::int64_t last_index = std::int64_t{source_length} - 1;
  std::int64_t first = static_cast<std::int64_t>(std::floor(centre - support - 0.5)) + 1;
  std::int64_t last = static_cast<std::int64_t>(std::ceil(centre + support - 0.5)) - 1;
  first = std::clamp<std::int64_t>(first, 0, last_index);
  last = std::clamp<std::int64_t>(last, 0, last_index);
  // After clamping the window is never empty, so every output sample reads at least one input
  // sample.
  if (last < first) last = first;
  return {first, last};
}

// Where the averaged runs of an axis lie, in units of whole runs: run j has its centre at
// j + 0.5 and the weight of a full run, except a shorter last run.
struct Runs {
  std::uint32_t count;
  // Centre of the last run in run units, earlier than count - 0.5 when that run is short.
  double last_centre;
  // The last run's length divided by box, 1 when the run is full.
  double last_mass;
};

// Example: 1000 samples in runs of 3 give 334 runs, the last holding 1000 - 333 * 3 = 1 sample, so
// last_centre = 333 + 1 / 6 and last_mass = 1 / 3. The 64-bit sum keeps source_length + box - 1
// from wrapping.
Runs runs_of(std::uint32_t source_length, std::uint32_t box) {
  const std::uint32_t count = static_cast<std::uint32_t>((std::uint64_t{source_length} + box - 1) / box);
  const double last_length = static_cast<double>(source_length - std::uint64_t{count - 1} * box);
  return {count, (count - 1) + last_length / (2.0 * box), last_length / box};
}

// Dividing the distance by filter_scale widens the kernel when reducing. A short last run is
// weighed at its own centre and scaled by its mass; a full one takes the common path, where index
// + 0.5 is already its centre.
double run_weight(ResampleMode mode, const Runs& runs, std::int64_t index, double centre, double filter_scale) {
  if (index == std::int64_t{runs.count} - 1 && runs.last_mass != 1.0) {
    return runs.last_mass * filter_value(mode, (runs.last_centre - centre) / filter_scale);
  }
  return filter_value(mode, (static_cast<double>(index) + 0.5 - centre) / filter_scale);
}

// Quantises the window's weights to integers summing to exactly weight_one and stores them
// as floats (exact, being multiples of 2^-14).
void store_window_weights(ResampleMode mode, const Runs& runs, double centre, double filter_scale, Window window,
                          std::int16_t* fixed, float* out) {
  const std::int64_t count = window.last - window.first + 1;
  double sum = 0.0;
  for (std::int64_t k = 0; k < count; ++k) sum += run_weight(mode, runs, window.first + k, centre, filter_scale);
  std::int64_t total = 0;
  std::int64_t largest = 0;
  std::int64_t largest_at = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const double w = run_weight(mode, runs, window.first + k, centre, filter_scale);
    // When the raw weights sum to zero or less, every q is 0, and the remainder below then gives
    // all of weight_one to the window's first sample.
    const std::int64_t q = sum > 0.0 ? std::llround(w / sum * static_cast<double>(weight_one)) : 0;
    out[k] = static_cast<float>(q);
    total += q;
    // Strictly greater keeps the first of equal largest weights. Example: a triangle window with
    // raw weights 0.5 and 0.5 quantises to 8192 and 8192, total 16384, so the remainder is 0.
    if (q > largest) {
      largest = q;
      largest_at = k;
    }
  }
  // The rounding remainder goes to the largest weight, where it changes the shape least.
  out[largest_at] += static_cast<float>(weight_one - total);
  // Each float goes to the integer table first and is then scaled by 2^-14; ldexp changes only the
  // exponent, so nothing rounds. Entries past count stay zero from the caller's assign.
  for (std::int64_t k = 0; k < count; ++k) {
    fixed[k] = static_cast<std::int16_t>(out[k]);
    out[k] = std::ldexp(out[k], -weight_bits);
  }
}

// The run length that leaves the filter at most max_filter_ratio to reduce.
std::uint32_t box_for(std::uint32_t source_length, std::uint32_t target_length) {
  // Example: 10000 to 100 is a ratio of 100, above 64, so box = ceil(100 / 64) = 2 and the filter
  // reduces the remaining 5000 to 100, a ratio of 50. A ratio of exactly 64 keeps box 1.
  const double ratio = static_cast<double>(source_length) / target_length;
  if (ratio <= max_filter_ratio) return 1;
  return static_cast<std::uint32_t>(std::ceil(ratio / max_filter_ratio));
}

// Averages runs of `box` pixels (the last may be shorter) into the premultiplied samples of
// the loops (colour c * a, alpha a * 255, each less 32768), rounding to nearest: exact to
// well within a step of the 8-bit samples, whatever the run length.
void average_runs_premultiplied(const std::uint8_t* row, std::uint32_t width, unsigned channels, std::uint32_t box,
                                std::int16_t* out) {
  // Each run yields four int16_t values whatever the channel count, so `out` steps by 4, and RGB
  // pixels count as alpha 255. Example: two pixels of colour 200 at alpha 255 and alpha 0 sum to
  // 51000, and (51000 + 1) / 2 - 32768 = -7268; alpha gives 65025, so 32513 - 32768 = -255.
  for (std::uint64_t start = 0; start < width; start += box, out += 4) {
    const std::uint64_t end = std::min<std::uint64_t>(width, start + box);
    std::uint64_t sum[4] = {0, 0, 0, 0};
    for (const std::uint8_t* pixel = row + start * channels; pixel != row + end * channels; pixel += channels) {
      const std::uint64_t alpha = channels == 4 ? pixel[3] : 255;
      for (int c = 0; c < 3; ++c) sum[c] += pixel[c] * alpha;
      sum[3] += alpha * 255;
    }
    const std::uint64_t length = end - start;
    for (int c = 0; c < 4; ++c) {
      out[c] = static_cast<std::int16_t>(static_cast<std::int64_t>((sum[c] + length / 2) / length) - 32768);
    }
  }
}

// width * height cannot overflow 64 bits; only the product with channels is checked, and callers
// treat an empty result as a failure.
std::optional<std::uint64_t> pixel_bytes(std::uint32_t width, std::uint32_t height, unsigned channels) {
  return checked_mul(std::uint64_t{width} * height, channels);
}

}  // namespace

void compute_axis_weights(AxisWeights& axis, std::uint32_t source_length, std::uint32_t target_length,
                          ResampleMode mode) {
  if (axis.source_length == source_length && axis.target_length == target_length && axis.mode == mode &&
      axis.taps != 0) {
    return;
  }
  // Clearing taps first means that if filling stops part way, for example when an allocation
  // throws, the next call does not take the half-filled table for a match.
  axis.taps = 0;  // not valid until filled in completely
  const std::uint32_t box = box_for(source_length, target_length);
  const Runs runs = runs_of(source_length, box);
  // Output spacing in input runs: 100 samples to 50 give scale 2. filter_scale keeps the kernel at
  // its natural width when enlarging, where scale is below 1.
  const double scale = static_cast<double>(source_length) / (static_cast<double>(target_length) * box);
  const double filter_scale = std::max(scale, 1.0);
  // Half-width in runs: lanczos3 at scale 2 gives 6, so the window centred at 21 spans samples 15
  // to 26, which is 12 taps.
  const double support = filter_radius(mode) * filter_scale;

  // widest starts at 1, so taps is at least 4.
  std::uint32_t widest = 1;
  axis.starts.resize(target_length);
  axis.counts.resize(target_length);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const Window window = window_around((i + 0.5) * scale, support, runs.count);
    axis.starts[i] = static_cast<std::uint32_t>(window.first);
    axis.counts[i] = static_cast<std::uint32_t>(window.last - window.first + 1);
    widest = std::max(widest, axis.counts[i]);
  }
  // A multiple of four lets the horizontal loop take four taps at a time without a remainder.
  axis.taps = (widest + 3) / 4 * 4;
  // The zero fill makes the padding taps past counts[i] weigh nothing, so the loops can always
  // read all `taps`.
  axis.weights.assign(std::size_t{target_length} * axis.taps, 0.0f);
  axis.fixed.assign(std::size_t{target_length} * axis.taps, 0);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const Window window{axis.starts[i], std::int64_t{axis.starts[i]} + axis.counts[i] - 1};
    store_window_weights(mode, runs, (i + 0.5) * scale, filter_scale, window,
                         axis.fixed.data() + std::size_t{i} * axis.taps,
                         axis.weights.data() + std::size_t{i} * axis.taps);
  }
  // The key fields are set only once the tables are complete, which the early return relies on.
  axis.source_length = source_length;
  axis.target_length = target_length;
  axis.mode = mode;
  axis.box = box;
  axis.box_count = runs.count;
}

Status check_convolution_source(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                unsigned channels) {
  if (channels != 3 && channels != 4) return fail(fmt::format("unsupported channel count {}", channels));
  if (width == 0 || height == 0) return fail(fmt::format("source size {}x{} is empty", width, height));
  // An overflowing size fails the same way as a buffer that is too short.
  const std::optional<std::uint64_t> needed = pixel_bytes(width, height, channels);
  if (!needed || source.size() < *needed) {
    return fail(fmt::format("source buffer of {} bytes is smaller than {}x{} pixels of {} bytes", source.size(), width,
                            height, channels));
  }
  return {};
}

// Both tables are static objects, so the pointer stays valid for the resizer's life.
ConvolutionResizer::ConvolutionResizer(ConvolutionKernels kernels)
    : loops_(kernels == ConvolutionKernels::fastest ? &fastest_convolution_loops() : &portable_convolution_loops()) {}

Status ConvolutionResizer::resize(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                  unsigned channels, std::span<std::uint8_t> destination, std::uint32_t target_width,
                                  std::uint32_t target_height, ResampleMode mode) {
  if (Status checked = check_convolution_source(source, width, height, channels); !checked) return checked;
  if (target_width == 0 || target_height == 0) {
    return fail(fmt::format("target size {}x{} is empty", target_width, target_height));
  }
  const std::optional<std::uint64_t> target_bytes = pixel_bytes(target_width, target_height, channels);
  if (!target_bytes || destination.size() < *target_bytes) {
    return fail(fmt::format("destination buffer of {} bytes is smaller than {}x{} pixels of {} bytes",
                            destination.size(), target_width, target_height, channels));
  }

  compute_axis_weights(horizontal_, width, target_width, mode);
  compute_axis_weights(vertical_, height, target_height, mode);

  // Rows are read `taps` pixels from any start (plus a few bytes for whole-vector loads);
  // where that would leave the source buffer, the row is read from a zero-padded copy.
  const std::size_t source_stride = std::size_t{width} * channels;
  // A horizontal loop reads `taps` pixels from any start up to width - 1, and the vector byte loop
  // loads 16 bytes per four taps, so this many bytes from a row's start must be readable.
  const std::size_t readable = (std::size_t{width} + horizontal_.taps) * channels + 16;
  const bool averaged_columns = horizontal_.box > 1;
  // Only the byte path uses the padded copy. Its tail is zeroed once here, and each use overwrites
  // only the first stride bytes.
  if (!averaged_columns) {
    padded_row_.resize(readable);
    std::fill(padded_row_.begin() + source_stride, padded_row_.end(), std::uint8_t{0});
  }
  // Premultiplied input holds box_count pixels; the zeros after them meet only the zero padding
  // weights.
  const std::size_t premultiplied_pixels = horizontal_.box_count;
  premultiplied_row_.resize((premultiplied_pixels + horizontal_.taps) * 4);
  std::fill(premultiplied_row_.begin() + premultiplied_pixels * 4, premultiplied_row_.end(), std::int16_t{0});

  // One slot per vertical tap is enough, since no window reads more rows than that.
  const std::size_t row_floats = std::size_t{target_width} * 4;
  const std::uint32_t depth = vertical_.taps;
  ring_.resize(row_floats * depth);
  ring_rows_.resize(depth);
  output_row_.resize(row_floats);

  const bool alpha = channels == 4;
  const auto horizontal_bytes = alpha ? loops_->horizontal_rgba_bytes : loops_->horizontal_rgb_bytes;
  const auto narrow = alpha ? loops_->narrow_rgba : loops_->narrow_rgb;
  const std::size_t target_stride = std::size_t{target_width} * channels;

  // The premultiplied paths yield colour times alpha / 255 and alpha itself; an opaque byte row
  // yields colour and 255, the same numbers, so rows of both kinds mix in one vertical sum.
  auto filter_row = [&](std::uint32_t y, float* out) {
    const std::uint8_t* row = source.data() + y * source_stride;
    if (averaged_columns) {
      average_runs_premultiplied(row, width, channels, horizontal_.box, premultiplied_row_.data());
      loops_->horizontal_premultiplied(premultiplied_row_.data(), horizontal_, out);
      return;
    }
    // Opaque rows need no premultiplication and are filtered from the bytes directly.
    if (alpha && !loops_->opaque(row, width)) {
      // Widening reads exactly `width` pixels, so this path never needs the padded copy.
      loops_->widen_rgba(row, premultiplied_row_.data(), width);
      loops_->horizontal_premultiplied(premultiplied_row_.data(), horizontal_, out);
      return;
    }
    // Only rows close to the end of `source` lack `readable` bytes after their start.
    if (source.size() - y * source_stride < readable) {
      std::copy_n(row, source_stride, padded_row_.begin());
      row = padded_row_.data();
    }
    horizontal_bytes(row, horizontal_, out);
  };

  // With averaged rows, a ring slot holds the mean of one run of filtered rows, summed in
  // doubles so that long runs lose nothing.
  const std::uint32_t run = vertical_.box;
  if (run > 1) {
    row_of_run_.resize(row_floats);
    run_sum_.resize(row_floats);
  }
  // With run > 1, `index` counts runs of rows: in a 1000-row image with runs of 3, index 333
  // covers row 999 alone and divides by 1.
  auto filter_ring_row = [&](std::uint32_t index, float* out) {
    if (run == 1) {
      filter_row(index, out);
      return;
    }
    const std::uint64_t first = std::uint64_t{index} * run;
    const std::uint64_t end = std::min<std::uint64_t>(height, first + run);
    std::fill(run_sum_.begin(), run_sum_.end(), 0.0);
    for (std::uint64_t y = first; y < end; ++y) {
      filter_row(static_cast<std::uint32_t>(y), row_of_run_.data());
      for (std::size_t i = 0; i < row_floats; ++i) run_sum_[i] += row_of_run_[i];
    }
    const double length = static_cast<double>(end - first);
    for (std::size_t i = 0; i < row_floats; ++i) out[i] = static_cast<float>(run_sum_[i] / length);
  };

  std::uint32_t filtered = 0;  // ring rows filled so far
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::uint32_t first = vertical_.starts[y];
    const std::uint32_t count = vertical_.counts[y];
    // Rows below the window's start that were never filtered are skipped rather than computed.
    filtered = std::max(filtered, first);
    for (; filtered < first + count; ++filtered) {
      // With depth 8, row 10 goes to slot 2 and overwrites row 2, which no later window reads
      // because starts never decrease.
      filter_ring_row(filtered, ring_.data() + (filtered % depth) * row_floats);
    }
    // Gathered in window order, so weight k meets row first + k.
    for (std::uint32_t k = 0; k < count; ++k) ring_rows_[k] = ring_.data() + ((first + k) % depth) * row_floats;
    // Only `count` weights are applied; the vertical table's zero padding is left out.
    loops_->vertical(ring_rows_.data(), vertical_.weights.data() + std::size_t{y} * vertical_.taps, count,
                     output_row_.data(), row_floats);
    narrow(output_row_.data(), destination.data() + y * target_stride, target_width);
  }
  return {};
}

}  // namespace tosvik
