/*
 * Checks the convolution resizer and the public resize functions. photo and step_image build test
 * pictures. reference_resize resamples them in double precision with alpha premultiplication, and
 * largest_difference measures how far the resizer's bytes stray from it; most tests allow one
 * step. Other tests pin down the output size from the logical size; whether a source is kept,
 * taken over or left intact; that hidden colour stays out under alpha; exact agreement between
 * kernel sets and between reused and fresh resizers; the conversion of other layouts; and the
 * rejection of bad sizes and buffers.
 */
#include "imaging/resizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "imaging/convolution.hpp"
#include "imaging/layout_conversion.hpp"

namespace tosvik {
namespace {

using U8 = std::vector<std::uint8_t>;

// A photo-like picture: smooth gradients and a soft blob with per-sample noise; with alpha, a
// smooth alpha ramp with noise that reaches both 0 and 255.
PixelImage photo(std::uint32_t width, std::uint32_t height, bool alpha, unsigned seed = 7) {
  const unsigned channels = alpha ? 4 : 3;
  PixelImage image{width, height, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8,
                   U8(std::size_t{width} * height * channels)};
  // A fixed seed makes every picture the same from run to run, so failures repeat.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 12.0);
  auto& bytes = std::get<U8>(image.samples);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      const double blob = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 12.0);
      // The fourth base value, used as alpha, runs from -60 to 320, so after noise and clamping
      // alpha reaches both 0 and 255. The three colour bases stay within 40..240 before noise.
      const double base[4] = {40 + 180 * u, 30 + 150 * v + 60 * blob, 200 - 160 * u * v, -60 + 380 * (1 - u) * v};
      for (unsigned c = 0; c < channels; ++c) {
        const double value = std::round(base[c] + noise(random));
        bytes[(std::size_t{y} * width + x) * channels + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return image;
}

// Straightforward double-precision resampling: every source sample is weighed by the
// (widened) kernel around the mapped centre, weights normalised over the samples inside the
// image; RGBA colour weighted by alpha.
struct Reference {
  std::vector<double> values;  // four a pixel: colour (premultiplied for RGBA) and alpha
};

// Bilinear is the triangle 1 - |x| on (-1, 1). The other mode is Lanczos 3, sinc(x) * sinc(x / 3)
// written out, which is zero from |x| = 3 on; x = 0 is handled apart to avoid dividing by zero.
double kernel(ResampleMode mode, double x) {
  x = std::fabs(x);
  if (mode == ResampleMode::bilinear) return x < 1 ? 1 - x : 0;
  if (x >= 3) return 0;
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Weights of every source sample for one output index. When reducing, the kernel is widened by the
// scale; when enlarging, it keeps width 1. Worked, bilinear, 4 to 2, index 0: scale 2 and centre
// 1.0; sample centres 0.5, 1.5, 2.5 and 3.5 give 0.75, 0.75, 0.25 and 0, which sum to 1.75, so the
// weights become 0.43, 0.43, 0.14 and 0.
std::vector<double> reference_weights(std::uint32_t source, std::uint32_t target, ResampleMode mode,
                                      std::uint32_t index) {
  const double scale = double(source) / target;
  const double widen = std::max(scale, 1.0);
  const double centre = (index + 0.5) * scale;
  std::vector<double> weights(source);
  double sum = 0;
  for (std::uint32_t j = 0; j < source; ++j) sum += weights[j] = kernel(mode, (j + 0.5 - centre) / widen);
  // Normalising over only the samples inside the image keeps a flat colour unchanged near the
  // edges.
  for (double& w : weights) w /= sum;
  return weights;
}

U8 reference_resize(const U8& source, std::uint32_t width, std::uint32_t height, unsigned channels,
                    std::uint32_t target_width, std::uint32_t target_height, ResampleMode mode) {
  // Each pixel is widened to four doubles: the colour multiplied by alpha / 255, plus alpha
  // itself. For RGB, alpha is 255, so the colour passes unchanged.
  std::vector<double> pixels(std::size_t{width} * height * 4);
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
    const double alpha = channels == 4 ? source[p * 4 + 3] : 255.0;
    for (int c = 0; c < 3; ++c) pixels[p * 4 + c] = source[p * channels + c] * alpha / 255.0;
    pixels[p * 4 + 3] = alpha;
  }
  // First a horizontal pass into a target_width x height buffer, then a vertical pass down its
  // columns.
  std::vector<double> across(std::size_t{target_width} * height * 4, 0.0);
  for (std::uint32_t x = 0; x < target_width; ++x) {
    const std::vector<double> w = reference_weights(width, target_width, mode, x);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t j = 0; j < width; ++j)
        for (int c = 0; c < 4; ++c)
          across[(std::size_t{y} * target_width + x) * 4 + c] += w[j] * pixels[(std::size_t{y} * width + j) * 4 + c];
  }
  U8 out(std::size_t{target_width} * target_height * channels);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::vector<double> w = reference_weights(height, target_height, mode, y);
    for (std::uint32_t x = 0; x < target_width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (std::uint32_t j = 0; j < height; ++j)
        for (int c = 0; c < 4; ++c) sum[c] += w[j] * across[(std::size_t{j} * target_width + x) * 4 + c];
      // Premultiplied colour is divided back by the filtered alpha. Where alpha comes out 0 or
      // negative, the colour is set to 0; largest_difference with min_alpha 1 skips those pixels.
      const double alpha = sum[3];
      for (unsigned c = 0; c < channels; ++c) {
        double v = sum[c];
        if (channels == 4 && c < 3) v = alpha > 0 ? v * 255.0 / alpha : 0.0;
        // Values are rounded to nearest and clamped, since Lanczos lobes can overshoot below 0 or
        // above 255.
        out[(std::size_t{y} * target_width + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
      }
    }
  }
  return out;
}

// The largest absolute byte differences found, with colour and alpha kept apart.
struct Difference {
  int colour = 0;
  int alpha = 0;
};

// Largest sample differences; RGBA colour is compared where the reference alpha is at least
// `min_alpha`, since below it the colour carries (almost) no weight.
Difference largest_difference(const U8& a, const U8& b, unsigned channels, int min_alpha) {
  Difference d;
  for (std::size_t p = 0; p < a.size() / channels; ++p) {
    if (channels == 4) d.alpha = std::max(d.alpha, std::abs(a[p * 4 + 3] - b[p * 4 + 3]));
    // a is the output under test and b the reference, so only the reference alpha decides which
    // colours are skipped; alpha itself is compared for every pixel.
    if (channels == 4 && b[p * 4 + 3] < min_alpha) continue;
    for (unsigned c = 0; c < 3; ++c) d.colour = std::max(d.colour, std::abs(a[p * channels + c] - b[p * channels + c]));
  }
  return d;
}

// Lanczos 3 first, then bilinear; mode_name gives each its trace label.
const ResampleMode both_modes[] = {ResampleMode::lanczos3, ResampleMode::bilinear};

const char* mode_name(ResampleMode mode) { return mode == ResampleMode::lanczos3 ? "lanczos3" : "bilinear"; }

TEST(Resizer, MatchesDoublePrecisionReferenceWithinOneStep) {
  struct Case {
    std::uint32_t width, height, target_width, target_height;
  };
  const Case cases[] = {
      {300, 200, 97, 65},  // about 3.1x, unequal ratios on the two axes
      {123, 77, 40, 25},   // odd sizes
      {64, 48, 16, 12},    // exact 4x
      {50, 40, 100, 80},   // a reduced-scale buffer smaller than the output: upsampling
      {200, 3, 67, 1},     // very flat
  };
  // Every case runs on both kernel sets, with and without alpha, in both modes: 40 runs, each
  // within one step of the reference in colour and alpha.
  for (const ConvolutionKernels kernels : {ConvolutionKernels::fastest, ConvolutionKernels::portable}) {
    // One resizer per kernel set is reused across all cases and sizes.
    ConvolutionResizer resizer(kernels);
    for (const Case& c : cases) {
      for (const bool alpha : {false, true}) {
        for (const ResampleMode mode : both_modes) {
          SCOPED_TRACE(testing::Message() << (kernels == ConvolutionKernels::fastest ? "fastest " : "portable ")
                                          << c.width << "x" << c.height << " -> " << c.target_width << "x"
                                          << c.target_height << (alpha ? " rgba " : " rgb ") << mode_name(mode));
          const unsigned channels = alpha ? 4 : 3;
          const PixelImage image = photo(c.width, c.height, alpha);
          // The caller sizes the output buffer as target pixels times channels.
          U8 out(std::size_t{c.target_width} * c.target_height * channels);
          ASSERT_TRUE(
              resizer.resize(image.u8(), c.width, c.height, channels, out, c.target_width, c.target_height, mode));
          const U8 expected = reference_resize(std::get<U8>(image.samples), c.width, c.height, channels, c.target_width,
                                               c.target_height, mode);
          // min_alpha 1 skips colour only where the reference alpha is 0.
          const Difference d = largest_difference(out, expected, channels, 1);
          EXPECT_LE(d.colour, 1);
          EXPECT_LE(d.alpha, 1);
        }
      }
    }
  }
}

TEST(Resizer, TinySizesMatchReference) {
  // Windows wider than the image, single rows and columns, and enlarging from tiny buffers.
  ConvolutionResizer resizer;
  for (const bool alpha : {false, true}) {
    const unsigned channels = alpha ? 4 : 3;
    for (std::uint32_t w = 1; w <= 7; ++w) {
      for (std::uint32_t h = 1; h <= 4; ++h) {
        // A seed per size, w * 10 + h, gives each source its own noise.
        const PixelImage image = photo(w, h, alpha, w * 10 + h);
        // Targets 1, 3, 5, 7 and 9 wide by 1, 3 and 5 tall, which covers sizes both below and
        // above the source, including enlarging a 1 x 1 source.
        for (std::uint32_t tw = 1; tw <= 9; tw += 2) {
          for (std::uint32_t th = 1; th <= 5; th += 2) {
            for (const ResampleMode mode : both_modes) {
              SCOPED_TRACE(testing::Message()
                           << w << "x" << h << " -> " << tw << "x" << th << " " << channels << " " << mode_name(mode));
              U8 out(std::size_t{tw} * th * channels);
              ASSERT_TRUE(resizer.resize(image.u8(), w, h, channels, out, tw, th, mode));
              const Difference d = largest_difference(
                  out, reference_resize(std::get<U8>(image.samples), w, h, channels, tw, th, mode), channels, 1);
              // ASSERT stops at the first bad size among the 1680 runs.
              ASSERT_LE(d.colour, 1);
              ASSERT_LE(d.alpha, 1);
            }
          }
        }
      }
    }
  }
}

// Left half `low`, right half `high` along the long axis; with alpha, the alpha ramps too.
PixelImage step_image(std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t low, std::uint8_t high) {
  const unsigned channels = alpha ? 4 : 3;
  PixelImage image{width, height, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8,
                   U8(std::size_t{width} * height * channels)};
  // along is the larger of x and y, so it is x in a one-row image and y in a one-column image; the
  // step falls halfway along whichever axis is long.
  const std::uint32_t length = std::max(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t along = std::max(x, y);
      std::uint8_t* pixel = image.u8().data() + (std::size_t{y} * width + x) * channels;
      std::fill_n(pixel, 3, along < length / 2 ? low : high);
      // Alpha ramps from 40 to at most 239 and never reaches 0, so every colour is compared.
      if (alpha) pixel[3] = static_cast<std::uint8_t>(40 + 200ull * along / length);
    }
  }
  return image;
}

struct RatioCase {
  const char* name;
  PixelImage image;
  std::uint32_t target_width, target_height;
};

// Reductions far beyond the usual ones, up to what a 512 MiB buffer of one row allows.
std::vector<RatioCase> extreme_ratio_cases(bool alpha) {
  std::vector<RatioCase> cases;
  // Each case reduces to one or a few pixels, so one output pixel draws on thousands of source
  // pixels: 20000 across in the first case, and 3000 source rows per output row for the tall
  // photo.
  cases.push_back({"step 20000:1", step_image(20000, 1, alpha, 0, 200), 1, 1});
  cases.push_back({"step 1:20000 down", step_image(1, 20000, alpha, 0, 200), 1, 1});
  cases.push_back({"step 70000:1", step_image(70000, 2, alpha, 30, 250), 1, 1});
  cases.push_back({"photo 300:1", photo(600, 300, alpha, 3), 2, 1});
  cases.push_back({"photo 700:1 wide", photo(21000, 2, alpha, 4), 30, 1});
  cases.push_back({"photo 3000:1 tall", photo(2, 30000, alpha, 5), 1, 10});
  cases.push_back({"photo 100:1", photo(500, 300, alpha, 6), 5, 3});
  return cases;
}

TEST(Resizer, ExtremeReductionsStayWithinOneStepOfTheExactFilter) {
  ConvolutionResizer fastest(ConvolutionKernels::fastest);
  ConvolutionResizer portable(ConvolutionKernels::portable);
  for (const bool alpha : {false, true}) {
    const unsigned channels = alpha ? 4 : 3;
    for (const RatioCase& c : extreme_ratio_cases(alpha)) {
      for (const ResampleMode mode : both_modes) {
        // The reference sums over every source sample for each output sample, so it is computed
        // once per case and mode and shared by both kernel sets.
        const U8 expected = reference_resize(std::get<U8>(c.image.samples), c.image.width, c.image.height, channels,
                                             c.target_width, c.target_height, mode);
        for (ConvolutionResizer* resizer : {&fastest, &portable}) {
          SCOPED_TRACE(testing::Message() << (resizer == &fastest ? "fastest " : "portable ") << c.name
                                          << (alpha ? " rgba " : " rgb ") << mode_name(mode));
          U8 out(expected.size());
          ASSERT_TRUE(resizer->resize(c.image.u8(), c.image.width, c.image.height, channels, out, c.target_width,
                                      c.target_height, mode));
          const Difference d = largest_difference(out, expected, channels, 1);
          EXPECT_LE(d.colour, 1);
          EXPECT_LE(d.alpha, 1);
        }
      }
    }
  }
}

TEST(Resizer, EveryProcessorGivesTheSameBytes) {
  std::vector<RatioCase> cases;
  for (const bool alpha : {false, true}) {
    // An exact 2:1 reduction of 0/1 columns lands on exact halves.
    PixelImage halves{64, 8, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8, U8(64 * 8 * (alpha ? 4 : 3), 255)};
    // In three channels, each channel alternates 0 and 255 between neighbouring pixels. Away from
    // the edges, a symmetric 2:1 filter therefore lands on 127.5, a rounding tie that exposes any
    // difference in rounding.
    for (std::size_t i = 0; i < halves.u8().size(); i += 2) halves.u8()[i] = 0;
    cases.push_back({"exact halves", std::move(halves), 32, 4});
    // 625 x 417 to 200 x 133 is a reduction by 3.125, the ratio of 6000 to 1920.
    cases.push_back({"photo 6000:1920-like", photo(625, 417, alpha, 8), 200, 133});
    cases.push_back({"photo odd", photo(123, 77, alpha, 9), 40, 25});
    cases.push_back({"photo enlarged", photo(50, 40, alpha, 10), 100, 80});
    // The extreme reductions are added for both alpha settings; channel_count reads each image's
    // channels from its layout.
    for (RatioCase& c : extreme_ratio_cases(alpha)) cases.push_back(std::move(c));
  }
  ConvolutionResizer fastest(ConvolutionKernels::fastest);
  ConvolutionResizer portable(ConvolutionKernels::portable);
  for (const RatioCase& c : cases) {
    const unsigned channels = channel_count(c.image.layout);
    for (const ResampleMode mode : both_modes) {
      SCOPED_TRACE(testing::Message() << c.name << " " << channels << " " << mode_name(mode));
      U8 fast(std::size_t{c.target_width} * c.target_height * channels);
      U8 plain(fast.size());
      ASSERT_TRUE(fastest.resize(c.image.u8(), c.image.width, c.image.height, channels, fast, c.target_width,
                                 c.target_height, mode));
      ASSERT_TRUE(portable.resize(c.image.u8(), c.image.width, c.image.height, channels, plain, c.target_width,
                                  c.target_height, mode));
      // Exact byte equality, not one step: the two kernel sets must agree everywhere.
      EXPECT_EQ(fast, plain);
    }
  }
}

TEST(Resizer, ASampleBufferLongerThanTheImageIsReadOnlyForTheImage) {
  // 16-bit grey, 2 x 2 pixels in a buffer of 40 samples: only the first 4 become pixels.
  std::vector<std::uint16_t> samples(40, 65535);
  samples[0] = 0;
  const PixelImage image{2, 2, PixelLayout::gray16, samples};
  // 16-bit grey is converted to three-channel eight-bit. Target 2 is the long edge, so there is no
  // resize: sample 0 becomes black, and the other three pixels, read from the 65535s, become
  // white.
  const auto same = resize_with_filter(image, 2, 2, 2, ResampleMode::lanczos3);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, (U8{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  // Target 1 reduces to 1 x 1, which is three bytes; only the size is checked.
  const auto reduced = resize_with_filter(image, 2, 2, 1, ResampleMode::bilinear);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->pixels.size(), 3u);
}

TEST(Resizer, PublicResizeMatchesReference) {
  const PixelImage image = photo(240, 160, true);
  const auto out = resize_with_filter(image, 240, 160, 80, ResampleMode::lanczos3);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 80u);
  // 160 * 80 / 240 = 53.3, which rounds to 53.
  ASSERT_EQ(out->height, 53u);
  const U8 expected = reference_resize(std::get<U8>(image.samples), 240, 160, 4, 80, 53, ResampleMode::lanczos3);
  const Difference d = largest_difference(out->pixels, expected, 4, 1);
  EXPECT_LE(d.colour, 1);
  EXPECT_LE(d.alpha, 1);
}

TEST(Resizer, OutputSizeFromLogicalSize) {
  struct Case {
    std::uint32_t logical_width, logical_height, buffer_width, buffer_height, target, width, height;
  };
  // 6000 x 4000 at 1000: the long side becomes 1000 and the short side round(4000 * 1000 / 6000) =
  // round(666.7) = 667. The size comes from the logical size, not the buffer, so here a 60 x 40
  // buffer is enlarged.
  const Case cases[] = {
      {6000, 4000, 60, 40, 1000, 1000, 667},
      {4000, 6000, 40, 60, 1000, 667, 1000},
      {10000, 1, 10000, 1, 100, 100, 1},  // a computed 0 becomes 1
      {3, 2, 3, 2, 2, 2, 1},              // round(1.333) = 1
      {5, 3, 5, 3, 2, 2, 1},              // round(1.2) = 1
      {5, 5, 5, 5, 3, 3, 3},
      {6000, 4000, 1500, 1000, 1200, 1200, 800},  // JPEG decoded at a quarter of its size
      {7, 3, 7, 3, 2, 2, 1},                      // round(0.857) = 1
      {4, 3, 4, 3, 2, 2, 2},                      // round(1.5) = 2: halves away from zero
      {40, 30, 40, 30, 40, 40, 30},               // target equal to the long edge: no resize
      {40, 30, 40, 30, 500, 40, 30},              // larger target: never enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.logical_width << "x" << c.logical_height << " @" << c.target);
    const PixelImage image = photo(c.buffer_width, c.buffer_height, false);
    for (const ResampleMode mode : both_modes) {
      // The lent path gets a const image and the owned path a moved copy; both must give the same
      // size and the same bytes.
      const auto lent = resize_with_filter(image, c.logical_width, c.logical_height, c.target, mode);
      ASSERT_TRUE(lent) << lent.error().message;
      EXPECT_EQ(lent->width, c.width);
      EXPECT_EQ(lent->height, c.height);
      EXPECT_EQ(lent->pixels.size(), std::size_t{c.width} * c.height * 3);
      PixelImage copy = image;
      const auto owned = resize_to_fit(std::move(copy), c.logical_width, c.logical_height, c.target, mode);
      ASSERT_TRUE(owned);
      EXPECT_EQ(owned->width, c.width);
      EXPECT_EQ(owned->height, c.height);
      EXPECT_EQ(owned->pixels, lent->pixels);
    }
  }
}

TEST(Resizer, NoReductionKeepsThePixels) {
  const PixelImage image = photo(40, 30, true);
  const auto lent = resize_to_fit(image, 40, 30, 40, ResampleMode::lanczos3);
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->pixels, std::get<U8>(image.samples));

  PixelImage owned = image;
  const std::uint8_t* buffer = owned.u8().data();
  // Taken over with a target above the long edge, the image must come back in the very same
  // buffer, which is checked by its address.
  auto taken = resize_to_fit(std::move(owned), 40, 30, 64, ResampleMode::lanczos3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pixels.data(), buffer);  // taken over, not copied
  EXPECT_EQ(taken->pixels, std::get<U8>(image.samples));
}

TEST(Resizer, AnImageTakenOverIsFreedOnceReduced) {
  PixelImage owned = photo(90, 60, false);
  const PixelImage copy = owned;
  auto taken = resize_to_fit(std::move(owned), 90, 60, 30, ResampleMode::lanczos3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<U8>(owned.samples).capacity(), 0u);  // NOLINT(bugprone-use-after-move): the point of the test
  const auto lent = resize_to_fit(copy, 90, 60, 30, ResampleMode::lanczos3);
  ASSERT_TRUE(lent);
  // The owned and lent paths must also give identical bytes.
  EXPECT_EQ(taken->pixels, lent->pixels);
}

TEST(Resizer, LentImageStaysIntact) {
  const PixelImage image = photo(90, 60, true);
  const PixelImage before = image;
  // Targets below, equal to and above the long edge of 90 cover reducing, keeping and not
  // enlarging; the source must be unchanged after all six calls.
  for (const std::uint32_t target : {30u, 90u, 200u}) {
    ASSERT_TRUE(resize_to_fit(image, 90, 60, target, ResampleMode::lanczos3));
    ASSERT_TRUE(resize_with_filter(image, 90, 60, target, ResampleMode::bilinear));
  }
  EXPECT_EQ(image.samples, before.samples);
  EXPECT_EQ(image.width, before.width);
  EXPECT_EQ(image.layout, before.layout);
}

TEST(Resizer, TransparentColourDoesNotBleed) {
  // Left half fully transparent red, right half opaque blue.
  const std::uint32_t width = 48, height = 16;
  PixelImage image{width, height, PixelLayout::rgba8, U8(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.u8().data() + (std::size_t{y} * width + x) * 4;
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
      p[3] = left ? 0 : 255;
    }
  }
  // Red appears only where alpha is 0, so under alpha weighting it carries no weight, and any
  // visible output pixel must have red and green at 0. some_blue fails the test if no pure blue
  // pixel comes out, so an all-black or all-transparent output cannot pass.
  for (const ResampleMode mode : both_modes) {
    for (const std::uint32_t target : {5u, 16u, 33u}) {
      SCOPED_TRACE(testing::Message() << mode_name(mode) << " " << target);
      const auto out = resize_with_filter(image, width, height, target, mode);
      ASSERT_TRUE(out);
      bool some_blue = false;
      for (std::size_t p = 0; p < out->pixels.size() / 4; ++p) {
        const std::uint8_t* px = out->pixels.data() + p * 4;
        // Fully transparent output pixels are skipped, since their colour carries no weight.
        if (px[3] == 0) continue;
        EXPECT_EQ(px[0], 0) << "pixel " << p;
        EXPECT_EQ(px[1], 0) << "pixel " << p;
        some_blue = some_blue || px[2] == 255;
      }
      EXPECT_TRUE(some_blue);
    }
  }
}

TEST(Resizer, OpaqueRgbaGivesTheColoursOfRgb) {
  const PixelImage rgb = photo(211, 143, false);
  // The same picture as RGBA, with alpha 255 everywhere.
  PixelImage rgba{rgb.width, rgb.height, PixelLayout::rgba8, U8(std::size_t{rgb.width} * rgb.height * 4)};
  for (std::size_t p = 0; p < std::size_t{rgb.width} * rgb.height; ++p) {
    std::copy_n(rgb.u8().data() + p * 3, 3, rgba.u8().data() + p * 4);
    rgba.u8()[p * 4 + 3] = 255;
  }
  for (const ConvolutionKernels kernels : {ConvolutionKernels::fastest, ConvolutionKernels::portable}) {
    ConvolutionResizer resizer(kernels);
    for (const ResampleMode mode : both_modes) {
      SCOPED_TRACE(mode_name(mode));
      U8 from_rgb(70 * 47 * 3), from_rgba(70 * 47 * 4);
      ASSERT_TRUE(resizer.resize(rgb.u8(), rgb.width, rgb.height, 3, from_rgb, 70, 47, mode));
      ASSERT_TRUE(resizer.resize(rgba.u8(), rgba.width, rgba.height, 4, from_rgba, 70, 47, mode));
      // Opaque RGBA must give exactly the RGB colours and alpha 255 with both kernel sets.
      for (std::size_t p = 0; p < 70 * 47; ++p) {
        ASSERT_EQ(from_rgba[p * 4 + 3], 255) << "pixel " << p;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(from_rgba[p * 4 + c], from_rgb[p * 3 + c]) << "pixel " << p;
      }
    }
  }
}

TEST(Resizer, RowsWithTransparencyAgreeWithOpaqueRows) {
  // The same opaque picture, once with one transparent pixel at the start of every row, which
  // sends every row through premultiplication: away from that column the output may differ by
  // float rounding only, that is by at most one step, and alpha stays 255.
  const PixelImage rgb = photo(200, 90, false);
  PixelImage opaque{rgb.width, rgb.height, PixelLayout::rgba8, U8(std::size_t{rgb.width} * rgb.height * 4)};
  for (std::size_t p = 0; p < std::size_t{rgb.width} * rgb.height; ++p) {
    std::copy_n(rgb.u8().data() + p * 3, 3, opaque.u8().data() + p * 4);
    opaque.u8()[p * 4 + 3] = 255;
  }
  PixelImage marked = opaque;
  // Alpha 0 in column 0 of every row.
  for (std::uint32_t y = 0; y < marked.height; ++y) marked.u8()[std::size_t{y} * marked.width * 4 + 3] = 0;
  for (const ConvolutionKernels kernels : {ConvolutionKernels::fastest, ConvolutionKernels::portable}) {
    ConvolutionResizer resizer(kernels);
    for (const ResampleMode mode : both_modes) {
      SCOPED_TRACE(mode_name(mode));
      U8 a(64 * 29 * 4), b(64 * 29 * 4);
      ASSERT_TRUE(resizer.resize(opaque.u8(), 200, 90, 4, a, 64, 29, mode));
      ASSERT_TRUE(resizer.resize(marked.u8(), 200, 90, 4, b, 64, 29, mode));
      for (std::size_t y = 0; y < 29; ++y) {
        for (std::size_t x = 8; x < 64; ++x) {  // windows of x >= 8 reach no further left than column 15
          const std::size_t at = (y * 64 + x) * 4;
          ASSERT_EQ(b[at + 3], 255) << x << "," << y;
          for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(a[at + c] - b[at + c]), 1) << x << "," << y;
        }
      }
    }
  }
}

TEST(Resizer, FlatOpaqueColourStaysExact) {
  PixelImage image{97, 61, PixelLayout::rgba8, U8(97 * 61 * 4)};
  // A flat opaque colour must come out exactly the same in every pixel and in both modes, even
  // though Lanczos weights include negative lobes.
  for (std::size_t p = 0; p < 97 * 61; ++p) {
    const std::uint8_t colour[4] = {201, 13, 254, 255};
    std::copy_n(colour, 4, image.u8().data() + p * 4);
  }
  for (const ResampleMode mode : both_modes) {
    const auto out = resize_with_filter(image, 97, 61, 29, mode);
    ASSERT_TRUE(out);
    for (std::size_t p = 0; p < out->pixels.size(); p += 4) {
      ASSERT_EQ(U8(out->pixels.begin() + p, out->pixels.begin() + p + 4), (U8{201, 13, 254, 255}));
    }
  }
}

TEST(Resizer, ReusedResizerGivesTheSameResultsAsAFreshOne) {
  const PixelImage big = photo(180, 120, false, 1);
  const PixelImage other = photo(120, 180, true, 2);
  ConvolutionResizer reused;
  auto run = [](ConvolutionResizer& resizer, const PixelImage& image, std::uint32_t w, std::uint32_t h,
                ResampleMode mode) {
    const unsigned channels = channel_count(image.layout);
    U8 out(std::size_t{w} * h * channels);
    EXPECT_TRUE(resizer.resize(image.u8(), image.width, image.height, channels, out, w, h, mode));
    return out;
  };
  struct Step {
    const PixelImage* image;
    std::uint32_t w, h;
    ResampleMode mode;
  };
  // The steps change the image shape, the channel count, the mode and the target, then repeat the
  // first step; each result from the reused resizer must match a fresh resizer's byte for byte.
  const Step steps[] = {{&big, 60, 40, ResampleMode::lanczos3},
                        {&other, 40, 60, ResampleMode::lanczos3},
                        {&big, 60, 40, ResampleMode::bilinear},
                        {&big, 90, 60, ResampleMode::lanczos3},
                        {&big, 60, 40, ResampleMode::lanczos3}};
  for (const Step& s : steps) {
    ConvolutionResizer fresh;
    EXPECT_EQ(run(reused, *s.image, s.w, s.h, s.mode), run(fresh, *s.image, s.w, s.h, s.mode));
  }
}

TEST(Resizer, OtherLayoutsFollowTheChannelRule) {
  struct Case {
    const char* name;
    PixelImage image;
    unsigned channels;
  };
  const std::uint32_t w = 16, h = 8;
  const std::size_t n = std::size_t{w} * h;
  std::vector<std::uint16_t> rgb16(n * 3), grey16(n), grey_alpha16(n * 2);
  U8 grey8(n), grey_alpha8(n * 2);
  for (std::size_t i = 0; i < n * 3; ++i) rgb16[i] = static_cast<std::uint16_t>(i * 997 % 65536);
  for (std::size_t i = 0; i < n; ++i) {
    grey8[i] = static_cast<std::uint8_t>(i * 7);
    grey16[i] = static_cast<std::uint16_t>(i * 501);
    grey_alpha8[2 * i] = grey8[i];
    // Alpha 255 - i runs from 255 down to 128 over the 128 pixels, so it never reaches 0.
    grey_alpha8[2 * i + 1] = static_cast<std::uint8_t>(255 - i);
    grey_alpha16[2 * i] = grey16[i];
    grey_alpha16[2 * i + 1] = 65535;
  }
  const Case cases[] = {
      {"rgb16", {w, h, PixelLayout::rgb16, rgb16}, 3},
      {"gray8", {w, h, PixelLayout::gray8, grey8}, 3},
      {"gray16", {w, h, PixelLayout::gray16, grey16}, 3},
      {"gray_alpha8", {w, h, PixelLayout::gray_alpha8, grey_alpha8}, 4},
      {"gray_alpha16", {w, h, PixelLayout::gray_alpha16, grey_alpha16}, 4},
      {"rgba32f", {w, h, PixelLayout::rgba32f, std::vector<float>(n * 4, 0.5f)}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel-rule conversion is the expected output: layouts with alpha become rgba8 and the
    // others rgb8, as the channels column records with 4 or 3.
    const PixelImage expected_pixels = convert_to_8bit_by_channel_rule(c.image);
    // No reduction: exactly the converted pixels, lent or owned.
    const auto lent = resize_to_fit(c.image, w, h, w, ResampleMode::lanczos3);
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent->pixels, std::get<U8>(expected_pixels.samples));
    PixelImage copy = c.image;
    // Target 100 exceeds the long edge of 16, so the owned image comes back converted but not
    // resized.
    const auto owned = resize_to_fit(std::move(copy), w, h, 100, ResampleMode::lanczos3);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->pixels, std::get<U8>(expected_pixels.samples));
    EXPECT_EQ(owned->width, w);
    // Reduced: the converted pixels resized.
    const auto reduced = resize_with_filter(c.image, w, h, 8, ResampleMode::bilinear);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->pixels.size(), std::size_t{8} * 4 * c.channels);
    const auto direct = resize_with_filter(expected_pixels, w, h, 8, ResampleMode::bilinear);
    ASSERT_TRUE(direct);
    EXPECT_EQ(reduced->pixels, direct->pixels);
  }
}

TEST(Resizer, ZeroDimensionsAreRejected) {
  const PixelImage image = photo(4, 4, false);
  // Zero logical width, zero logical height, zero target, and all three zero. All three entry
  // points must refuse each case with the same message.
  const std::uint32_t cases[][3] = {{0, 4, 2}, {4, 0, 2}, {4, 4, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " @" << c[2]);
    const auto lent = resize_to_fit(image, c[0], c[1], c[2], ResampleMode::lanczos3);
    ASSERT_FALSE(lent);
    EXPECT_EQ(lent.error().message, "リサイズ寸法が不正です");
    PixelImage copy = image;
    const auto owned = resize_to_fit(std::move(copy), c[0], c[1], c[2], ResampleMode::lanczos3);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().message, "リサイズ寸法が不正です");
    const auto direct = resize_with_filter(image, c[0], c[1], c[2], ResampleMode::bilinear);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "リサイズ寸法が不正です");
  }
}

TEST(Resizer, BadSourceBuffersAreRejected) {
  struct Case {
    const char* name;
    PixelImage image;
  };
  // 299 and 399 are one sample short of 10 x 10 x 3 and 10 x 10 x 4; the float layout is given
  // byte samples; the empty case has width 0 and no samples.
  const Case cases[] = {
      {"short rgb8", {10, 10, PixelLayout::rgb8, U8(299)}},
      {"short rgba16", {10, 10, PixelLayout::rgba16, std::vector<std::uint16_t>(399)}},
      {"bytes for a float layout", {10, 10, PixelLayout::rgb32f, U8(300 * 4)}},
      {"empty", {0, 10, PixelLayout::rgb8, U8{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::uint32_t target : {5u, 20u}) {
      const auto lent = resize_to_fit(c.image, 10, 10, target, ResampleMode::lanczos3);
      // With width 0 and target 20, above the long edge of 10, no resize happens, so the call
      // succeeds with no pixels; at target 5, the empty buffer is rejected like the others.
      if (c.image.width == 0 && target == 20) {
        ASSERT_TRUE(lent);  // nothing to read, nothing to resize
        EXPECT_TRUE(lent->pixels.empty());
        continue;
      }
      ASSERT_FALSE(lent);
      // Every rejection carries this prefix, and the owned path must give the very same message.
      EXPECT_TRUE(lent.error().message.starts_with("Resize source rejected: ")) << lent.error().message;
      PixelImage copy = c.image;
      const auto owned = resize_to_fit(std::move(copy), 10, 10, target, ResampleMode::lanczos3);
      ASSERT_FALSE(owned);
      EXPECT_EQ(owned.error().message, lent.error().message);
    }
  }
}

}  // namespace
}  // namespace tosvik
