#include <gtest/gtest.h>

#include "codecs/image_decoder.hpp"
#include "codecs/jpeg_decoder.hpp"
#include "codecs/jpeg_scaled_decode.hpp"
#include "codecs/turbojpeg_decompress.hpp"
#include "common/image_fixtures.hpp"
#include "common/jpeg_sampling.hpp"

namespace tosvik {
namespace {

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
    const auto chosen =
        select_jpeg_scaling_factor(factors, c.width, c.height, std::max(c.width, c.height), c.wanted, c.target);
    EXPECT_EQ(chosen, c.expected) << c.width << "x" << c.height << " target " << c.target << " got " << chosen.num
                                  << "/" << chosen.denom;
  }
}

TEST(SelectJpegScalingFactor, NeverEnlargesAndKeepsTheEarlierFactorOnEqualAreas) {
  const std::vector<JpegScalingFactor> factors{{2, 1}, {7, 8}, {1, 1}, {1, 2}};
  // 1 x 1 scales to 1 x 1 under 7/8, 1/1 and 1/2: the first of them in the list wins.
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 1, 1, 1, true, 1), (JpegScalingFactor{7, 8}));
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 100, 100, 100, true, 150), (JpegScalingFactor{1, 1}));
  EXPECT_EQ(select_jpeg_scaling_factor(factors, 100, 100, 100, true, 50), (JpegScalingFactor{1, 2}));
}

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
  EXPECT_EQ(testing::quadrant_colors(*scaled), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

TEST(DecodeJpegInput, FallsBackToTheGeneralDecoderAtFullSize) {
  Bytes jpeg = testing::encode_jpeg(64, 48);
  // Cut inside the entropy-coded data: libjpeg-turbo only warns about the missing end.
  std::size_t sos = 0;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  jpeg.resize(sos + (jpeg.size() - sos) / 2);
  EXPECT_FALSE(decode_jpeg_with_turbojpeg(jpeg, true, 16));
  auto image = decode_jpeg_input(jpeg, true, 16);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
}

TEST(DecodeJpegInput, WhenBothFailTheGeneralDecodersErrorIsShown) {
  const Bytes not_jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9};
  auto general = decode_image(not_jpeg);
  ASSERT_FALSE(general);
  auto image = decode_jpeg_input(not_jpeg, true, 100);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message, general.error().message);
  auto unknown = decode_jpeg_input(Bytes{'n', 'o'}, false, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "The image format could not be determined");
}

TEST(DecodeJpeg, GreyStaysGreyAndColourBecomesRgb) {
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
  ASSERT_TRUE(decompressor->decompress_header(testing::encode_jpeg(33, 17, testing::JpegKind::cmyk)));
  EXPECT_EQ(decompressor->width(), 33u);
  EXPECT_EQ(decompressor->height(), 17u);
  EXPECT_EQ(decompressor->colorspace(), JpegColorspace::ycck);
  ASSERT_TRUE(decompressor->decompress_header(testing::encode_jpeg(8, 8, testing::JpegKind::gray)));
  EXPECT_EQ(decompressor->colorspace(), JpegColorspace::gray);
  auto failed = decompressor->decompress_header(Bytes{1, 2, 3, 4});
  ASSERT_FALSE(failed);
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
    EXPECT_EQ(header->subsampling() == -1, !sampling.turbojpeg_names);
    for (const Scale& scale : scales) {
      SCOPED_TRACE(scale.djpeg_scale);
      auto image = decode_jpeg_with_turbojpeg(jpeg, scale.allow, scale.target);
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_LE(testing::largest_sample_difference(*image, testing::djpeg_rgb(path, scale.djpeg_scale)), 1);
    }
    auto general = decode_jpeg(jpeg);
    ASSERT_TRUE(general) << general.error().message;
    EXPECT_LE(testing::largest_sample_difference(*general, testing::djpeg_rgb(path)), 1);
  }
}

TEST(UnusualSampling, TruncatedStreamDecodesOnlyWhereWarningsAreAccepted) {
  const std::string path = testing::write_sampled_jpeg("unusual_cut", "2x2,1x1,2x2", 64, 48);
  Bytes jpeg = testing::read_file(path);
  jpeg.resize(jpeg.size() * 2 / 3);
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
  std::size_t sos = 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  jpeg.resize(sos);
  auto decompressor = TurboJpegDecompressor::init();
  ASSERT_TRUE(decompressor);
  EXPECT_FALSE(decompressor->decompress_header(jpeg));
}

}  // namespace
}  // namespace tosvik
