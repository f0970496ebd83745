// Resizing a 6000 x 4000 photo-sized buffer to a 1920 long edge on one thread: ours next to
// libvips' vips_resize on the same bytes, for Lanczos3 and the triangle filter.

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/resizer.hpp"

namespace {

using tosvik::PixelImage;
using tosvik::PixelLayout;
using tosvik::ResampleMode;

constexpr std::uint32_t source_width = 6000;
constexpr std::uint32_t source_height = 4000;
// With a 6000-wide source this gives a scale of 1920 / 6000 = 0.32, and 4000 * 0.32 = 1280 rows.
constexpr std::uint32_t long_edge = 1920;

// Smooth gradients and a soft highlight with noise, so no row or run is constant.
PixelImage photo_buffer(bool alpha) {
  const unsigned channels = alpha ? 4 : 3;
  // 72,000,000 bytes for RGB and 96,000,000 for RGBA.
  std::vector<std::uint8_t> bytes(std::size_t{source_width} * source_height * channels);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < source_height; ++y) {
    for (std::uint32_t x = 0; x < source_width; ++x) {
      const float u = float(x) / source_width, v = float(y) / source_height;
      const float glow = 90.0f * std::exp(-((u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f)) * 10.0f);
      // The fourth value is the alpha ramp, used only when there are four channels; it falls from
      // 255 to 195 across the width.
      const float base[4] = {30 + 170 * u, 20 + 120 * v + glow, 210 - 150 * u * v, 255 - 60 * u};
      for (unsigned c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        // The top five bits give 0..31, so the noise is -16..15, twice the encoder benchmark's
        // spread.
        const float noise = float(state >> 27) - 16.0f;
        const float value = base[c] + noise;
        bytes[(std::size_t{y} * source_width + x) * channels + c] = static_cast<std::uint8_t>(value < 0     ? 0
                                                                                              : value > 255 ? 255
                                                                                                            : value);
      }
    }
  }
  return {source_width, source_height, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8, std::move(bytes)};
}

const PixelImage& shared_buffer(bool alpha) {
  // Both statics are built on the first call whatever `alpha` asks for, so the first call pays for
  // both buffers.
  static const PixelImage rgb = photo_buffer(false);
  static const PixelImage rgba = photo_buffer(true);
  return alpha ? rgba : rgb;
}

void ours(benchmark::State& state, bool alpha, ResampleMode mode) {
  const PixelImage& image = shared_buffer(alpha);
  for (auto _ : state) {
    // The source dimensions are passed along with the long edge, and the resizer works out the
    // 1920 x 1280 target.
    auto out = tosvik::resize_with_filter(image, image.width, image.height, long_edge, mode);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->pixels.data());
  }
}

void start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("tosvik_bench") != 0) std::abort();
    // One worker thread matches our single-threaded resize, and a cache size of zero makes every
    // iteration recompute instead of reusing a cached result.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return true;
  }();
  (void)started;
}

void theirs(benchmark::State& state, bool alpha, VipsKernel kernel) {
  start_vips();
  const PixelImage& image = shared_buffer(alpha);
  // The buffers are built from std::vector<std::uint8_t>, so this alternative is the one the
  // variant holds.
  const auto& bytes = std::get<std::vector<std::uint8_t>>(image.samples);
  const double scale = double(long_edge) / source_width;
  for (auto _ : state) {
    // The image wraps the shared bytes and is created anew in each iteration.
    VipsImage* in = vips_image_new_from_memory(bytes.data(), bytes.size(), int(image.width), int(image.height),
                                               alpha ? 4 : 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    // vips evaluates lazily: this call only sets up the operation, and the pixels are computed by
    // the write to memory below, which is why that write stays inside the timed loop.
    if (!in || vips_resize(in, &out, scale, "kernel", kernel, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      return;
    }
    std::size_t length = 0;
    void* pixels = vips_image_write_to_memory(out, &length);
    // The expected length is 1920 * 1280 * channels, which catches a wrong scale or band count as
    // well as a failed write.
    if (!pixels || length != std::size_t{long_edge} * 1280 * (alpha ? 4 : 3)) {
      state.SkipWithError("vips produced no output of the expected size");
      return;
    }
    benchmark::DoNotOptimize(pixels);
    // The pixel buffer is freed with g_free, then the output image is released before the input it
    // was built from.
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(in);
  }
}

// Real time: vips does its work on a pool thread even with concurrency 1.
BENCHMARK_CAPTURE(ours, lanczos3_rgb, false, ResampleMode::lanczos3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(theirs, lanczos3_rgb, false, VIPS_KERNEL_LANCZOS3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, lanczos3_rgba, true, ResampleMode::lanczos3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(theirs, lanczos3_rgba, true, VIPS_KERNEL_LANCZOS3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, triangle_rgb, false, ResampleMode::bilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
// The triangle benchmarks pair our bilinear mode with vips' linear kernel.
BENCHMARK_CAPTURE(theirs, triangle_rgb, false, VIPS_KERNEL_LINEAR)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, triangle_rgba, true, ResampleMode::bilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(theirs, triangle_rgba, true, VIPS_KERNEL_LINEAR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
