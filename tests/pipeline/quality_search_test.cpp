/*
 * Tests the bisection over qualities 1 to 100 that search_quality runs, and the per-codec wrappers
 * built on it. CountingEncoder stands in for a codec so that each case can compare the exact order
 * of trials and the bytes returned. The JPEG, WebP and AVIF wrappers are then checked against the
 * real encoders: the result must equal one of the encoder's own trials and must meet the limit.
 */
#include "pipeline/quality_search.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "codecs/avif_encoder.hpp"
#include "codecs/encoder_test_pixels.hpp"
#include "codecs/jpeg_encoder.hpp"
#include "codecs/webp_encoder.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {
namespace {

using testing::photo_like_pixels;

// Encodes quality q as size_of(q) bytes, each byte q, and records the qualities asked for.
struct CountingEncoder {
  // Maps a quality to the size of its output, so a case can make sizes grow, or not grow, with
  // quality.
  std::function<std::uint64_t(std::uint8_t)> size_of;
  // Every quality passed in, in call order, so a case can compare the whole search path.
  std::vector<int> trials;
  Result<Bytes> operator()(std::uint8_t quality) {
    trials.push_back(quality);
    // The bytes are filled with the quality itself, so the returned buffer shows which trial won.
    return Bytes(size_of(quality), quality);
  }
};

// Sizes growing with quality: quality q gives 1000 + 10 q bytes.
std::uint64_t growing(std::uint8_t quality) { return 1000 + 10u * quality; }

// The expected trials follow a bisection of 1..100 with mid (lo+hi)/2: for growing(70), 50 fits
// (lo 51), 75 fails (hi 74), 62 and 68 fit, 71 fails, then 69 and 70 fit.
TEST(QualitySearch, FollowsTheBoundsToTheHighestFittingQuality) {
  const struct {
    std::uint64_t limit;
    std::vector<int> trials;
    int result;  // 0: nothing fits
  } cases[] = {
      {growing(100) + 5, {50, 75, 88, 94, 97, 99, 100}, 100},
      {growing(100), {50, 75, 88, 94, 97, 99, 100}, 100},  // equal to the limit fits
      {growing(1), {50, 25, 12, 6, 3, 1, 2}, 1},
      {growing(1) - 1, {50, 25, 12, 6, 3, 1}, 0},
      {growing(50), {50, 75, 62, 56, 53, 51}, 50},
      {growing(70), {50, 75, 62, 68, 71, 69, 70}, 70},
  };
  for (const auto& c : cases) {
    CountingEncoder encoder{growing, {}};
    // std::ref lets the search call this encoder object and not a copy, so its trials stay
    // readable after the call.
    const auto result = search_quality(c.limit, std::ref(encoder));
    EXPECT_EQ(encoder.trials, c.trials) << c.limit;
    // With growing(1) - 1 even quality 1 is too large, so the path runs down to 1 and the search
    // reports the no-fit message.
    if (c.result == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message,
                "最低画質でもサイズ上限に収まりません。上限を増やすか画像寸法を小さくしてください");
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, Bytes(growing(static_cast<std::uint8_t>(c.result)), static_cast<std::uint8_t>(c.result)));
    }
  }
}

// With sizes that do not grow, bisection gives up on the upper half after 75 fails and never
// visits 90. The last quality that fit on the path, 50, is the result.
TEST(QualitySearch, WithSizesNotGrowingKeepsTheLastFitOnThePathTaken) {
  // 50 fits, 75 does not, everything below 75 other than 50 does not either, although 90 would fit.
  CountingEncoder encoder{[](std::uint8_t q) -> std::uint64_t { return q == 50 || q == 90 ? 10 : 20; }, {}};
  const auto result = search_quality(10, std::ref(encoder));
  EXPECT_EQ(encoder.trials, (std::vector<int>{50, 75, 62, 56, 53, 51}));
  EXPECT_EQ(*result, Bytes(10, 50));
}

// The error at 88 is returned as it is, and no further qualities are tried.
TEST(QualitySearch, AnEncoderErrorEndsTheSearchUnchanged) {
  std::vector<int> trials;
  const auto result = search_quality(1'000'000, [&](std::uint8_t quality) -> Result<Bytes> {
    trials.push_back(quality);
    if (quality == 88) return fail("encoder broke");
    return Bytes(5);
  });
  EXPECT_EQ(trials, (std::vector<int>{50, 75, 88}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "encoder broke");
}

// The limit is exactly the size at 60 and the size at 61 is larger, so the result must be the real
// encoder's quality-60 bytes.
TEST(QualitySearch, JpegResultIsTheBestTrialOfTheRealEncoder) {
  const Bytes pixels = photo_like_pixels(64, 64, 3);
  const JpegOptions options{true, "4:2:0"};
  const auto at60 = encode_jpeg_from_slice(pixels, 64, 64, 60, options);
  const auto at61 = encode_jpeg_from_slice(pixels, 64, 64, 61, options);
  ASSERT_TRUE(at60 && at61);
  ASSERT_LT(at60->size(), at61->size());
  const auto found = search_jpeg_quality(pixels, 64, 64, at60->size(), options);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *at60);
  // Ten bytes is too small for any quality, so the shared no-fit message comes back.
  const auto tiny = search_jpeg_quality(pixels, 64, 64, 10, options);
  EXPECT_EQ(tiny.error().message, no_quality_fits_message);
}

// With a generous limit every quality fits, so the search ends at 100 and returns exactly the
// encoder's quality-100 image.
TEST(QualitySearch, WebpTrialsAreTheEncodersImagesAndPassEncoderErrorsOn) {
  const Bytes pixels = photo_like_pixels(48, 32, 3);
  const auto found = search_webp_quality(pixels, 48, 32, 1'000'000, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *encode_webp_from_slice(pixels, 48, 32, 100, false));
  // A width of 16384 exceeds the WebP dimension limit; the encoder's error message must pass
  // through the search unchanged.
  EXPECT_EQ(search_webp_quality(Bytes(16384 * 3), 16384, 1, 1'000'000, false).error().message,
            "WebPの寸法上限は16383pxです");
}

// The limit is the written file's size minus the reserve for the container and the 301-byte ICC
// profile. That equals the bare quality-50 bitstream, so the search gets the budget left for the
// image data.
TEST(QualitySearch, WebpTrialsMeetTheLimitAsTheirFilesWould) {
  const Bytes pixels = photo_like_pixels(48, 32, 3);
  const Bytes profile(301, 7);
  const WebpMetadata metadata{.icc_profile = ByteSpan(profile)};
  const auto at50 = encode_webp_from_slice(pixels, 48, 32, 50, false);
  ASSERT_TRUE(at50);
  const std::uint64_t file_size = write_webp_file(*at50, 48, 32, false, metadata)->size();
  const std::uint64_t limit = file_size - webp_search_reserve(metadata, false);
  EXPECT_EQ(limit, at50->size());
  const auto found = search_webp_quality(pixels, 48, 32, limit, false);
  ASSERT_TRUE(found);
  // Whatever the search picks, wrapping it in the same container and metadata must not exceed the
  // quality-50 file.
  EXPECT_LE(write_webp_file(*found, 48, 32, false, metadata)->size(), file_size);
}

// One byte under the quality-100 size forces a lower quality, and 20 bytes is too small for any
// quality.
TEST(QualitySearch, AvifResultFitsTheLimit) {
  const Bytes pixels = photo_like_pixels(32, 32, 3);
  const auto at100 = encode_avif_from_slice(pixels, 32, 32, 100, 10, std::nullopt);
  ASSERT_TRUE(at100);
  const auto found = search_avif_quality(pixels, 32, 32, at100->size() - 1, 10, std::nullopt);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_LT(found->size(), at100->size());
  EXPECT_EQ(search_avif_quality(pixels, 32, 32, 20, 10, std::nullopt).error().message, no_quality_fits_message);
}

}  // namespace
}  // namespace tosvik
