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

constexpr int weight_bits = 14;
constexpr std::int64_t weight_one = std::int64_t{1} << weight_bits;

double filter_radius(ResampleMode mode) { return mode == ResampleMode::lanczos3 ? 3.0 : 1.0; }

double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= 3.0) return 0.0;
  if (x < 1e-9) return 1.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double filter_value(ResampleMode mode, double x) {
  return mode == ResampleMode::lanczos3 ? lanczos3(x) : triangle(x);
}

struct Window {
  std::int64_t first;
  std::int64_t last;
};

// The input samples whose centres lie strictly within the filter's support around `centre`.
Window window_around(double centre, double support, std::uint32_t source_length) {
  const std::int64_t last_index = std::int64_t{source_length} - 1;
  std::int64_t first = static_cast<std::int64_t>(std::floor(centre - support - 0.5)) + 1;
  std::int64_t last = static_cast<std::int64_t>(std::ceil(centre + support - 0.5)) - 1;
  first = std::clamp<std::int64_t>(first, 0, last_index);
  last = std::clamp<std::int64_t>(last, 0, last_index);
  if (last < first) last = first;
  return {first, last};
}

// Quantises the window's weights to integers summing to exactly weight_one and stores them
// as floats (exact, being multiples of 2^-14).
void store_window_weights(ResampleMode mode, double centre, double filter_scale, Window window,
                          std::int16_t* fixed, float* out) {
  const std::int64_t count = window.last - window.first + 1;
  double sum = 0.0;
  for (std::int64_t k = 0; k < count; ++k) {
    sum += filter_value(mode, (static_cast<double>(window.first + k) + 0.5 - centre) / filter_scale);
  }
  std::int64_t total = 0;
  std::int64_t largest = 0;
  std::int64_t largest_at = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const double w = filter_value(mode, (static_cast<double>(window.first + k) + 0.5 - centre) / filter_scale);
    const std::int64_t q = sum > 0.0 ? std::llround(w / sum * static_cast<double>(weight_one)) : 0;
    out[k] = static_cast<float>(q);
    total += q;
    if (q > largest) {
      largest = q;
      largest_at = k;
    }
  }
  // The rounding remainder goes to the largest weight, where it changes the shape least.
  out[largest_at] += static_cast<float>(weight_one - total);
  for (std::int64_t k = 0; k < count; ++k) {
    fixed[k] = static_cast<std::int16_t>(out[k]);
    out[k] = std::ldexp(out[k], -weight_bits);
  }
}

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
  axis.taps = 0;  // not valid until filled in completely
  const double scale = static_cast<double>(source_length) / target_length;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_radius(mode) * filter_scale;

  std::uint32_t widest = 1;
  axis.starts.resize(target_length);
  axis.counts.resize(target_length);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const Window window = window_around((i + 0.5) * scale, support, source_length);
    axis.starts[i] = static_cast<std::uint32_t>(window.first);
    axis.counts[i] = static_cast<std::uint32_t>(window.last - window.first + 1);
    widest = std::max(widest, axis.counts[i]);
  }
  // A multiple of four lets the horizontal loop take four taps at a time without a remainder.
  axis.taps = (widest + 3) / 4 * 4;
  axis.weights.assign(std::size_t{target_length} * axis.taps, 0.0f);
  axis.fixed.assign(std::size_t{target_length} * axis.taps, 0);
  for (std::uint32_t i = 0; i < target_length; ++i) {
    const Window window{axis.starts[i], std::int64_t{axis.starts[i]} + axis.counts[i] - 1};
    store_window_weights(mode, (i + 0.5) * scale, filter_scale, window,
                         axis.fixed.data() + std::size_t{i} * axis.taps,
                         axis.weights.data() + std::size_t{i} * axis.taps);
  }
  axis.source_length = source_length;
  axis.target_length = target_length;
  axis.mode = mode;
}

Status check_convolution_source(std::span<const std::uint8_t> source, std::uint32_t width,
                                std::uint32_t height, unsigned channels) {
  if (channels != 3 && channels != 4) return fail(fmt::format("unsupported channel count {}", channels));
  if (width == 0 || height == 0) return fail(fmt::format("source size {}x{} is empty", width, height));
  const std::optional<std::uint64_t> needed = pixel_bytes(width, height, channels);
  if (!needed || source.size() < *needed) {
    return fail(fmt::format("source buffer of {} bytes is smaller than {}x{} pixels of {} bytes", source.size(),
                            width, height, channels));
  }
  return {};
}

ConvolutionResizer::ConvolutionResizer(ConvolutionKernels kernels)
    : loops_(kernels == ConvolutionKernels::fastest ? &fastest_convolution_loops() : &portable_convolution_loops()) {}

Status ConvolutionResizer::resize(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                  unsigned channels, std::span<std::uint8_t> destination,
                                  std::uint32_t target_width, std::uint32_t target_height, ResampleMode mode) {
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
  const std::size_t readable = (std::size_t{width} + horizontal_.taps) * channels + 16;
  padded_row_.resize(readable);
  std::fill(padded_row_.begin() + source_stride, padded_row_.end(), std::uint8_t{0});
  premultiplied_row_.resize((std::size_t{width} + horizontal_.taps) * 4);
  std::fill(premultiplied_row_.begin() + std::size_t{width} * 4, premultiplied_row_.end(), std::int16_t{0});

  const std::size_t row_floats = std::size_t{target_width} * 4;
  const std::uint32_t depth = vertical_.taps;
  ring_.resize(row_floats * depth);
  ring_rows_.resize(depth);
  output_row_.resize(row_floats);

  const bool alpha = channels == 4;
  const auto horizontal_bytes = alpha ? loops_->horizontal_rgba_bytes : loops_->horizontal_rgb_bytes;
  const auto narrow = alpha ? loops_->narrow_rgba : loops_->narrow_rgb;
  const std::size_t target_stride = std::size_t{target_width} * channels;

  auto filter_row = [&](std::uint32_t y, float* out) {
    const std::uint8_t* row = source.data() + y * source_stride;
    // Opaque rows need no premultiplication and are filtered from the bytes directly.
    if (alpha && !loops_->opaque(row, width)) {
      loops_->widen_rgba(row, premultiplied_row_.data(), width);
      loops_->horizontal_premultiplied(premultiplied_row_.data(), horizontal_, out);
      return;
    }
    if (source.size() - y * source_stride < readable) {
      std::copy_n(row, source_stride, padded_row_.begin());
      row = padded_row_.data();
    }
    horizontal_bytes(row, horizontal_, out);
  };

  std::uint32_t filtered = 0;  // source rows filtered horizontally so far
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::uint32_t first = vertical_.starts[y];
    const std::uint32_t count = vertical_.counts[y];
    filtered = std::max(filtered, first);
    for (; filtered < first + count; ++filtered) filter_row(filtered, ring_.data() + (filtered % depth) * row_floats);
    for (std::uint32_t k = 0; k < count; ++k) ring_rows_[k] = ring_.data() + ((first + k) % depth) * row_floats;
    loops_->vertical(ring_rows_.data(), vertical_.weights.data() + std::size_t{y} * vertical_.taps, count,
                     output_row_.data(), row_floats);
    narrow(output_row_.data(), destination.data() + y * target_stride, target_width);
  }
  return {};
}

}  // namespace tosvik
