/*
 * Tests the JPEG decode routes: choosing a scaling factor, decode_jpeg_input with its fall-back to
 * the general decoder, header fields from TurboJpegDecompressor, unusual chroma sampling through
 * libjpeg, the scan-count limit and progressive decodes. Results are compared against djpeg or
 * TurboJPEG's own decode. decode_jpeg_with_turbojpeg is the scaled route and decode_jpeg and
 * decode_image are the general ones. decode_jpeg_input uses the scaled route first and then falls
 * back to a full-size general decode, whose error it reports when both fail.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <stdexcept>

#include "codecs/decode_limits.hpp"
#include "codecs/image_decoder.hpp"
#include "codecs/jpeg_decoder.hpp"
#include "codecs/jpeg_scaled_decode.hpp"
#include "codecs/libjpeg_decompress.hpp"
#include "codecs/turbojpeg_decompress.hpp"
#include "common/image_fixtures.hpp"
#include "common/jpeg_sampling.hpp"

namespace tosvik {
namespace {

// The chosen factor is the smallest whose scaled long edge still reaches the target. For 6000 ×
// 4000, 1/8 gives 750 and 1/4 gives 1500, so target 1000 picks 1/4. Target 1501 needs 3/8 (2250),
// and target 3001 needs 5/8 (3750).
TEST(SelectJpegScalingFactor, PicksTheSmallestScaleThatReachesTheTarget) {
  const auto factors = TurboJpegDecompressor::scaling_factors();
  ASSERT_FALSE(factors.empty());
  struct Case {
    std::uint32_t width, height;
    bool wanted;
    std::uint32_t target;
    JpegScalingFactor expected;
  } cases[] = {
      {6000, 4000, true, 1000, {1, 4}},  {6000, 4000, true, 1500, {1, 4}}, {6000, 4000, true, 1501, {3, 8}},
      {6000, 4000, true, 750, {1, 8}},   {6000, 4000, true, 3001, {5, 8}}, {6000, 4000, true, 6000, {1, 1}},
      {6000, 4000, false, 1000, {1, 1}},  // a format-only run
      {100, 80, true, 1920, {1, 1}},      // nothing reaches the target
      {4000, 6000, true, 1000, {1, 4}},   // portrait: the long edge is the height
  };
  for (auto c : cases) {
    // The fourth argument is the long edge, passed in by the caller rather than computed by the
    // selector.
    const auto chosen =
        select_jpeg_scaling_factor(factors, c.width, c.height, std::max(c.width, c.height), c.wanted, c.target);
    EXPECT_EQ(chosen, c.expected) << c.width << "x" << c.height << " target " << c.target << " got " << chosen.num
                                  << "/" << chosen.denom;
  }
}

TEST(SelectJpegScalingFactor, NeverEnlargesAndKeepsTheEarlierFactorOnEqualAreas) {
  // 2/1 is listed to show that a factor above one is never chosen. For 100 × 100 with target 150,
  // no factor reaches 150 without enlarging, so 1/1 wins; with target 50, 1/2 gives exactly 50.
  const std::vector<JpegScalingFactor> factors{{2, 1}, {7, 8}, {1, 1}, {1, 2}};
  // 1 x 1 scales to 1 x 1 under 7/8, 1/1 and 1/2: the first of them in the list wins.
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 1, 1, 1, true, 1), (JpegScalingFactor{7, 8}));
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 100, 100, 100, true, 150), (JpegScalingFactor{1, 1}));
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 100, 100, 100, true, 50), (JpegScalingFactor{1, 2}));
}

// The long edge is 600. Target 100 skips 1/8 (75) for 1/4, giving 150 × 100, and target 151 needs
// 3/8, giving 225 × 150. Scaling off, a target of 0 and an unreachable 1920 all give the full 600
// × 400.
TEST(DecodeJpegInput, DecodesAtTheChosenScaleAsRgb) {
  const Bytes jpeg = testing::encode_jpeg(600, 400);
  struct Case {
    bool allow;
    std::uint32_t target, width, height;
  } cases[] = {
      {true, 100, 150, 100}, {true, 151, 225, 150}, {false, 100, 600, 400}, {true, 0, 600, 400}, {true, 1920, 600, 400},
  };
  for (auto c : cases) {
    auto image = decode_jpeg_input(jpeg, c.allow, c.target);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, PixelLayout::rgb8);
    EXPECT_EQ(image->width, c.width) << c.target;
    EXPECT_EQ(image->height, c.height) << c.target;
    EXPECT_EQ(image->u8().size(), std::size_t{c.width} * c.height * 3);
  }
  auto scaled = decode_jpeg_input(jpeg, true, 100);
  // The quadrant colours must survive the 1/4 decode.
  EXPECT_EQ(testing::quadrant_colors(*scaled), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

TEST(DecodeJpegInput, FallsBackToTheGeneralDecoderAtFullSize) {
  Bytes jpeg = testing::encode_jpeg(64, 48);
  // Cut inside the entropy-coded data: libjpeg-turbo only warns about the missing end.
  std::size_t sos = 0;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  // Half of the bytes from the SOS marker onward are kept, so the headers stay whole and the scan
  // is cut.
  jpeg.resize(sos + (jpeg.size() - sos) / 2);
  // The scaled route refuses the cut file, so the decode below can only come from the general
  // decoder; it returns the full 64 × 48, not the requested scale.
  EXPECT_FALSE(decode_jpeg_with_turbojpeg(jpeg, true, 16));
  auto image = decode_jpeg_input(jpeg, true, 16);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
}

TEST(DecodeJpegInput, WhenBothFailTheGeneralDecodersErrorIsShown) {
  // SOI, an APP0 whose length covers only itself, and EOI: there is no frame header for either
  // route to read.
  const Bytes not_jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9};
  auto general = decode_image(not_jpeg);
  ASSERT_FALSE(general);
  auto image = decode_jpeg_input(not_jpeg, true, 100);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message, general.error().message);
  // Two bytes that match no format: the general decoder's own error comes through unchanged.
  auto unknown = decode_jpeg_input(Bytes{'n', 'o'}, false, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "The image format could not be determined");
}

TEST(DecodeJpeg, GreyStaysGreyAndColourBecomesRgb) {
  // A greyscale JPEG keeps one channel, while a colour one decoded through decode_image becomes
  // rgb8.
  auto grey = decode_jpeg(testing::encode_jpeg(30, 20, testing::JpegKind::gray));
  ASSERT_TRUE(grey) << grey.error().message;
  EXPECT_EQ(grey->layout, PixelLayout::gray8);
  EXPECT_EQ(grey->width, 30u);
  auto colour = decode_image(testing::encode_jpeg(30, 20));
  ASSERT_TRUE(colour) << colour.error().message;
  EXPECT_EQ(colour->layout, PixelLayout::rgb8);
  EXPECT_EQ(colour->height, 20u);
}

TEST(TurboJpegDecompressor, ReportsHeaderFields) {
  auto decompressor = TurboJpegDecompressor::init();
  ASSERT_TRUE(decompressor);
  // The CMYK fixture reports ycck. The same decompressor is then reused on a greyscale header and
  // on garbage.
  ASSERT_TRUE(decompressor->decompress_header(testing::encode_jpeg(33, 17, testing::JpegKind::cmyk)));
  EXPECT_EQ(decompressor->width(), 33u);
  EXPECT_EQ(decompressor->height(), 17u);
  EXPECT_EQ(decompressor->colorspace(), JpegColorspace::ycck);
  ASSERT_TRUE(decompressor->decompress_header(testing::encode_jpeg(8, 8, testing::JpegKind::gray)));
  EXPECT_EQ(decompressor->colorspace(), JpegColorspace::gray);
  auto failed = decompressor->decompress_header(Bytes{1, 2, 3, 4});
  ASSERT_FALSE(failed);
  // After a failed header read, the returned message equals what error_string reports.
  EXPECT_EQ(failed.error().message, decompressor->error_string());
}

// Every JPEG decoder reads these; TurboJPEG 2.x cannot name the sampling of some of them, and
// those go through libjpeg, at the chosen scale as well.
TEST(UnusualSampling, DecodesLikeDjpegAtEveryScale) {
  struct Scale {
    bool allow;
    std::uint32_t target;
    const char* djpeg_scale;
  };
  // Each scale is paired with the djpeg scale it must match. For the 70 × 46 files, target 35
  // picks 1/2 (35), and target 20 picks 3/8, since 1/4 of 70 is only about 18.
  const Scale scales[] = {{false, 0, "1/1"}, {true, 35, "1/2"}, {true, 20, "3/8"}};
  for (const testing::JpegSampling& sampling : testing::unusual_samplings()) {
    SCOPED_TRACE(sampling.name);
    const std::string path =
        testing::write_sampled_jpeg(std::string("unusual_") + sampling.name, sampling.factors, 70, 46);
    const Bytes jpeg = testing::read_file(path);
    auto header = TurboJpegDecompressor::init();
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->decompress_header(jpeg)) << header->error_string();
    EXPECT_EQ(header->width(), 70u);
    EXPECT_EQ(header->height(), 46u);
    EXPECT_EQ(header->colorspace(), JpegColorspace::ycbcr);
    // subsampling() is -1 exactly for the samplings TurboJPEG cannot name, which are the ones this
    // test sends through libjpeg.
    EXPECT_EQ(header->subsampling() == -1, !sampling.turbojpeg_names);
    for (const Scale& scale : scales) {
      SCOPED_TRACE(scale.djpeg_scale);
      auto image = decode_jpeg_with_turbojpeg(jpeg, scale.allow, scale.target);
      ASSERT_TRUE(image) << image.error().message;
      // Each sample may differ from djpeg's output by at most 1.
      EXPECT_LE(testing::largest_sample_difference(*image, testing::djpeg_rgb(path, scale.djpeg_scale)), 1);
    }
    auto general = decode_jpeg(jpeg);
    ASSERT_TRUE(general) << general.error().message;
    // The general decoder, at full size, must also stay within 1 of djpeg.
    EXPECT_LE(testing::largest_sample_difference(*general, testing::djpeg_rgb(path)), 1);
  }
}

TEST(UnusualSampling, TruncatedStreamDecodesOnlyWhereWarningsAreAccepted) {
  const std::string path = testing::write_sampled_jpeg("unusual_cut", "2x2,1x1,2x2", 64, 48);
  Bytes jpeg = testing::read_file(path);
  // Keeping two thirds of the file leaves the headers whole and cuts the scan data.
  jpeg.resize(jpeg.size() * 2 / 3);
  // The scaled route must fail with some message, while decode_jpeg_input must still give the full
  // 64 × 48 through the general decoder, which accepts the warnings.
  auto scaled = decode_jpeg_with_turbojpeg(jpeg, true, 16);
  ASSERT_FALSE(scaled);
  EXPECT_FALSE(scaled.error().message.empty());
  auto general = decode_jpeg_input(jpeg, true, 16);
  ASSERT_TRUE(general) << general.error().message;
  EXPECT_EQ(general->width, 64u);
  EXPECT_EQ(general->height, 48u);
}

TEST(UnusualSampling, HeaderCutBeforeTheScanStaysUnreadable) {
  const std::string path = testing::write_sampled_jpeg("unusual_header", "2x2,1x1,2x2", 16, 16);
  Bytes jpeg = testing::read_file(path);
  // The search starts after the two-byte SOI and stops at the first SOS marker, so the cut keeps
  // every header before the scan.
  std::size_t sos = 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  jpeg.resize(sos);
  auto decompressor = TurboJpegDecompressor::init();
  ASSERT_TRUE(decompressor);
  EXPECT_FALSE(decompressor->decompress_header(jpeg));
}

// libjpeg's progression for three components has ten scans; the rest repeat the last.
Bytes progressive_jpeg_with_scans(std::size_t scans) {
  // Adds scans - 10 repeats to the ten-scan progression, so the file holds exactly `scans` scans.
  // `scans` must be at least 10, or the unsigned subtraction wraps.
  return testing::with_extra_scans(testing::encode_test_jpeg(64, 48, TJFLAG_PROGRESSIVE), scans - 10);
}

// Keeps only success or the error, so every route's result fits one Status array.
Status outcome(const Result<PixelImage>& decoded) {
  if (!decoded) return fail(decoded.error());
  return {};
}

// The fixed 64 × 48 buffer and the 64 × 3 row stride match the progressive fixture.
Status decode_full_size_through_libjpeg(const Bytes& jpeg) {
  Bytes out(64 * 48 * 3);
  return decompress_with_libjpeg(jpeg, {1, 1}, out, 64 * 3, JpegPixelFormat::rgb, true);
}

TEST(JpegScanLimit, EveryDecoderRefusesMoreScansThanTheLimit) {
  // A segment whose length field is below 2 covers only that field; libjpeg reads on after it.
  const Bytes comment_of_length_one = {0xFF, 0xFE, 0x00, 0x01};
  const Bytes app1_of_length_zero = {0xFF, 0xE1, 0x00, 0x00};
  struct Case {
    std::string what;
    Bytes jpeg;
    bool decodes;
  } cases[] = {
      {"at the limit", progressive_jpeg_with_scans(kMaxJpegScans), true},
      {"one past the limit", progressive_jpeg_with_scans(kMaxJpegScans + 1), false},
      {"far past the limit", progressive_jpeg_with_scans(10'000), false},
      {"a comment of length 1 before the second scan",
       testing::with_bytes_before_second_scan(progressive_jpeg_with_scans(490), comment_of_length_one), false},
      {"an APP1 of length 0 before the second scan",
       testing::with_bytes_before_second_scan(progressive_jpeg_with_scans(490), app1_of_length_zero), false},
      {"a comment of length 1 within the limit",
       testing::with_bytes_before_second_scan(progressive_jpeg_with_scans(kMaxJpegScans), comment_of_length_one), true},
  };
  // Every route must agree: either all three decode, or all three fail with exactly
  // kJpegScanLimitText. The 490-scan files with a short segment check that such a segment does not
  // let too many scans through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status results[] = {
        outcome(decode_jpeg_input(c.jpeg, true, 16)),
        outcome(decode_jpeg(c.jpeg)),
        // The count before decoding and libjpeg's own count while it decodes.
        decode_full_size_through_libjpeg(c.jpeg),
    };
    for (const Status& result : results) {
      if (c.decodes) {
        EXPECT_TRUE(result) << result.error().message;
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, kJpegScanLimitText);
      }
    }
  }
}

// TurboJPEG's own decode of `jpeg` at `factor`, the pixels every JPEG route must give.
PixelImage turbojpeg_pixels(const Bytes& jpeg, JpegScalingFactor factor, bool gray) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
  // The output size comes from jpeg_scaled, the helper used by the route under test, so the two
  // images share their dimensions.
  const auto out_width = static_cast<std::uint32_t>(jpeg_scaled(static_cast<std::uint64_t>(width), factor));
  const auto out_height = static_cast<std::uint32_t>(jpeg_scaled(static_cast<std::uint64_t>(height), factor));
  const unsigned channels = gray ? 1 : 3;
  PixelImage image{out_width, out_height, gray ? PixelLayout::gray8 : PixelLayout::rgb8,
                   std::vector<std::uint8_t>(std::size_t{out_width} * out_height * channels)};
  const int failed = tjDecompress2(handle, jpeg.data(), jpeg.size(), image.u8().data(), static_cast<int>(out_width),
                                   static_cast<int>(out_width * channels), static_cast<int>(out_height),
                                   gray ? TJPF_GRAY : TJPF_RGB, 0);
  // The handle is destroyed before the failure check, so the throw does not leak it.
  tjDestroy(handle);
  // Throwing stops the test rather than comparing against a zero-filled buffer.
  if (failed != 0) throw std::runtime_error("TurboJPEG refused the reference decode");
  return image;
}

// Progressive files decode through libjpeg, which holds the scan limit as it decodes; their
// pixels must stay those TurboJPEG gives, at every scale.
TEST(ProgressiveJpeg, DecodesToTurboJpegsPixelsAtEveryScale) {
  // 301 × 203 is not a multiple of 8, so the scaled sizes at most factors involve rounding.
  const Bytes jpeg = testing::encode_test_jpeg(301, 203, TJFLAG_PROGRESSIVE);
  for (const JpegScalingFactor factor : TurboJpegDecompressor::scaling_factors()) {
    // Factors above 1 are skipped, since the selector never enlarges.
    if (factor.num > factor.denom) continue;
    SCOPED_TRACE(fmt::format("{}/{}", factor.num, factor.denom));
    // The target is this factor's scaled width of 301. Smaller factors fall short of it, so the
    // selector returns this one.
    auto image = decode_jpeg_with_turbojpeg(jpeg, true, static_cast<std::uint32_t>(jpeg_scaled(301, factor)));
    ASSERT_TRUE(image) << image.error().message;
    const PixelImage expected = turbojpeg_pixels(jpeg, factor, false);
    ASSERT_EQ(image->width, expected.width);
    EXPECT_TRUE(std::ranges::equal(image->u8(), expected.u8()));
  }
  PixelImage gray_pixels{40, 30, PixelLayout::gray8, std::vector<std::uint8_t>(40 * 30)};
  // Multiplying i by 13 and truncating to 8 bits gives a varied grey ramp, so that any sample out
  // of place shows.
  for (std::size_t i = 0; i < gray_pixels.u8().size(); ++i) gray_pixels.u8()[i] = static_cast<std::uint8_t>(i * 13);
  const Bytes gray = testing::compress_jpeg(gray_pixels.u8(), 40, 30, TJPF_GRAY, TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE);
  struct Case {
    const char* what;
    const Bytes& jpeg;
    bool gray;
  } full_size[] = {{"colour", jpeg, false}, {"grey", gray, true}};
  for (const Case& c : full_size) {
    auto decoded = decode_jpeg(c.jpeg);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().message;
    EXPECT_TRUE(std::ranges::equal(decoded->u8(), turbojpeg_pixels(c.jpeg, {1, 1}, c.gray).u8())) << c.what;
  }
}

}  // namespace
}  // namespace tosvik
