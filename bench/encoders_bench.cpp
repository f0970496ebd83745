// Encoding a 1920 x 1280 photo-like buffer with each output encoder, and the AV1 encoders that
// libavif offers side by side at speed 10 with the AVIF encoder's settings. The "bytes"
// counter is the file size.

#include <avif/avif.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/avif_encoder.hpp"
#include "codecs/jpeg_encoder.hpp"
#include "codecs/png_encoder.hpp"
#include "codecs/webp_encoder.hpp"
#include "platform/processors.hpp"

namespace {

using tosvik::Bytes;
using tosvik::Result;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1280;

// Smooth gradients and a soft highlight with noise, as a photograph has.
const Bytes& photo_pixels() {
  static const Bytes bytes = [] {
    // Interleaved RGB, three bytes per pixel: 1920 * 1280 * 3 = 7,372,800 bytes, with the product
    // taken in std::size_t.
    Bytes out(std::size_t{width} * height * 3);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const float u = float(x) / width, v = float(y) / height;
        // A bell-shaped highlight centred at u = 0.6, v = 0.4 that adds up to 90 to the green
        // channel and fades quickly with distance.
        const float glow = 90.0f * std::exp(-((u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f)) * 10.0f);
        const float base[3] = {30 + 170 * u, 20 + 120 * v + glow, 210 - 150 * u * v};
        for (unsigned c = 0; c < 3; ++c) {
          // A linear congruential step from a fixed seed, so every run and every benchmark encodes
          // the same bytes.
          state = state * 1664525u + 1013904223u;
          // The top four bits give 0..15, so after subtracting 8 the noise is -8..7 on each
          // sample.
          const float value = base[c] + float(state >> 28) - 8.0f;
          // Clamp before narrowing to a byte; for example a base of 2 with noise -8 gives -6,
          // which is stored as 0.
          out[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>(value < 0     ? 0
                                                                                : value > 255 ? 255
                                                                                              : value);
        }
      }
    }
    return out;
  }();
  return bytes;
}

template <class Encode>
void run(benchmark::State& state, Encode encode) {
  // Holds the size of the last file produced, so the counter reports one file's size rather than a
  // sum over iterations.
  std::size_t size = 0;
  for (auto _ : state) {
    Result<Bytes> file = encode();
    // A failed encode stops the benchmark with the encoder's own message instead of timing a
    // failing call.
    if (!file) {
      state.SkipWithError(file.error().message.c_str());
      return;
    }
    size = file->size();
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void jpeg(benchmark::State& state) {
  run(state, [] { return tosvik::encode_jpeg_from_slice(photo_pixels(), width, height, 80, {false, "4:2:0"}); });
}
void png(benchmark::State& state) {
  run(state, [] { return tosvik::encode_png(photo_pixels(), width, height, 5, std::nullopt); });
}
void webp(benchmark::State& state) {
  run(state, [] { return tosvik::encode_webp_from_slice(photo_pixels(), width, height, 80, false); });
}
void avif(benchmark::State& state) {
  run(state, [] { return tosvik::encode_avif_from_slice(photo_pixels(), width, height, 80, 10, std::nullopt); });
}

// The same image and settings through another AV1 encoder; SVT-AV1 refuses 4:4:4.
void av1_codec(benchmark::State& state, avifCodecChoice codec) {
  run(state, [codec]() -> Result<Bytes> {
    // The image, the YUV conversion and the encoder are created inside each timed iteration, so
    // their cost is part of the measurement, as it would be for a real encode.
    avifImage* image = avifImageCreate(width, height, 10, AVIF_PIXEL_FORMAT_YUV444);
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    // The cast only satisfies the non-const field; the conversion reads these pixels and does not
    // write them.
    rgb.pixels = const_cast<std::uint8_t*>(photo_pixels().data());
    rgb.rowBytes = width * 3;
    avifImageRGBToYUV(image, &rgb);
    avifEncoder* encoder = avifEncoderCreate();
    encoder->codecChoice = codec;
    encoder->maxThreads = static_cast<int>(tosvik::data_parallel_pool_size());
    encoder->speed = 10;
    // Setting the minimum and maximum to one value fixes the quantizer at the one the AVIF encoder
    // derives from quality 80.
    encoder->minQuantizer = encoder->maxQuantizer = tosvik::libavif_quantizer(tosvik::avif_quantizer(80));
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder, image, &output);
    // The bytes are copied out before the libavif buffer is freed; on failure the copy is simply
    // discarded.
    Bytes file(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    // Every libavif object has already been released, so the error path leaks nothing.
    if (result != AVIF_RESULT_OK) return tosvik::fail(avifResultToString(result));
    return file;
  });
}

}  // namespace

BENCHMARK(jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(png)->Unit(benchmark::kMillisecond);
BENCHMARK(webp)->Unit(benchmark::kMillisecond);
BENCHMARK(avif)->Unit(benchmark::kMillisecond)->UseRealTime();
// These encoders get the data-parallel pool's thread count, so wall time rather than the main
// thread's CPU time is what measures their work.
BENCHMARK_CAPTURE(av1_codec, aom, AVIF_CODEC_CHOICE_AOM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(av1_codec, rav1e, AVIF_CODEC_CHOICE_RAV1E)->Unit(benchmark::kMillisecond)->UseRealTime();
