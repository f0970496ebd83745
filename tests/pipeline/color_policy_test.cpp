/*
 * Exercises apply_color_policy across every output format, ColorProfileMode and
 * UntaggedProfilePolicy using a 3x1 RGB8 image. Each test calls it with an ImageMetadata, then
 * checks the returned pixels and how the metadata fields changed. The fields checked are
 * icc_profile, derived_profile, png_color_chunks, converted and exif. Failures are expected to
 * come back as an error value and to leave the metadata as it was.
 */
#include "pipeline/color_policy.hpp"

#include <gtest/gtest.h>

#include "color/icc_profiles.hpp"
#include "color/srgb_conversion.hpp"
#include "common/test_profiles.hpp"
#include "metadata/fourcc.hpp"

namespace tosvik {
namespace {

using test::adobe_rgb_profile;
using test::without_creation_time;

// Looping over these arrays lets one test assert a rule for every format or mode combination.
constexpr OutputFormat all_formats[] = {OutputFormat::jpeg, OutputFormat::png, OutputFormat::webp, OutputFormat::avif};
constexpr ColorProfileMode both_modes[] = {ColorProfileMode::preserve, ColorProfileMode::convert_srgb};

// Three distinct pixels give sRGB conversion something to change.
PixelImage small_image() {
  return PixelImage{3, 1, PixelLayout::rgb8, std::vector<std::uint8_t>{250, 20, 30, 10, 200, 40, 90, 80, 220}};
}

// Both sides of each sRGB comparison pass through without_creation_time, so a freshly attached
// profile is compared the same way as this reference.
Bytes srgb() { return without_creation_time(*srgb_icc_profile()); }

// The chunk payloads are never inspected here; tests only compare the whole list for equality or
// emptiness.
std::vector<PngChunk> gama_chrm_chunks() {
  return {PngChunk{fourcc("gAMA"), Bytes{0, 0, 0xB1, 0x8F}}, PngChunk{fourcc("cHRM"), Bytes(32, 1)}};
}

TEST(ColorPolicy, UntaggedLeftUntaggedStaysSoForJpegAndPng) {
  for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::png}) {
    for (ColorProfileMode mode : both_modes) {
      ImageMetadata metadata;
      const auto image =
          apply_color_policy(small_image(), metadata, mode, UntaggedProfilePolicy::leave_untagged, format);
      // Streaming the error message makes a failed call report why it failed.
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->samples, small_image().samples);
      EXPECT_FALSE(metadata.icc_profile);
      EXPECT_FALSE(metadata.converted);
    }
  }
}

// Refusal is expected for both modes, since with no profile there is nothing to convert from.
TEST(ColorPolicy, UntaggedLeftUntaggedIsRefusedForWebpAndAvif) {
  for (OutputFormat format : {OutputFormat::webp, OutputFormat::avif}) {
    for (ColorProfileMode mode : both_modes) {
      ImageMetadata metadata;
      metadata.exif = Bytes{1, 2};
      const auto image =
          apply_color_policy(small_image(), metadata, mode, UntaggedProfilePolicy::leave_untagged, format);
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message,
                "AVIF/WebPでは色空間未指定を維持できません。sRGBの割り当てを明示的に選ぶか、別の形式を選んでください");
      EXPECT_FALSE(metadata.icc_profile);
      // A refused file must keep its other metadata, here the EXIF bytes, unchanged.
      EXPECT_EQ(metadata.exif, (Bytes{1, 2}));
    }
  }
}

TEST(ColorPolicy, UntaggedGetsTheBuiltInSrgbProfileWithPixelsUntouched) {
  for (OutputFormat format : all_formats) {
    for (ColorProfileMode mode : both_modes) {
      ImageMetadata metadata;
      const auto image = apply_color_policy(small_image(), metadata, mode, UntaggedProfilePolicy::assign_srgb, format);
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->samples, small_image().samples);
      ASSERT_TRUE(metadata.icc_profile);
      // The attached profile must match the built-in sRGB profile, while converted stays false
      // because the samples are left alone.
      EXPECT_EQ(without_creation_time(*metadata.icc_profile), srgb());
      EXPECT_FALSE(metadata.converted);
      EXPECT_FALSE(metadata.derived_profile);
    }
  }
}

TEST(ColorPolicy, PreserveKeepsAnEmbeddedProfileForEveryFormat) {
  const Bytes adobe = adobe_rgb_profile();
  for (OutputFormat format : all_formats) {
    for (UntaggedProfilePolicy policy : {UntaggedProfilePolicy::assign_srgb, UntaggedProfilePolicy::leave_untagged}) {
      ImageMetadata metadata;
      metadata.icc_profile = adobe;
      // A derived profile and PNG chunks are set alongside the embedded one to show that preserve
      // leaves all three as given.
      metadata.derived_profile = srgb();
      metadata.png_color_chunks = gama_chrm_chunks();
      const auto image = apply_color_policy(small_image(), metadata, ColorProfileMode::preserve, policy, format);
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->samples, small_image().samples);
      EXPECT_EQ(metadata.icc_profile, adobe);
      EXPECT_EQ(metadata.derived_profile, srgb());
      EXPECT_EQ(metadata.png_color_chunks, gama_chrm_chunks());
      EXPECT_FALSE(metadata.converted);
    }
  }
}

TEST(ColorPolicy, PreserveEmbedsADerivedProfileUnlessPngCarriesTheColourChunks) {
  const Bytes derived = adobe_rgb_profile();
  // The eight rows cover each format with and without PNG colour chunks; only PNG with chunks
  // skips embedding the derived profile, because the chunks already describe the colour.
  const struct {
    OutputFormat format;
    bool chunks;
    bool embeds;
  } cases[] = {
      {OutputFormat::jpeg, false, true}, {OutputFormat::webp, false, true}, {OutputFormat::avif, false, true},
      {OutputFormat::png, false, true},  {OutputFormat::jpeg, true, true},  {OutputFormat::webp, true, true},
      {OutputFormat::avif, true, true},  {OutputFormat::png, true, false},
  };
  for (const auto& c : cases) {
    ImageMetadata metadata;
    metadata.derived_profile = derived;
    if (c.chunks) metadata.png_color_chunks = gama_chrm_chunks();
    const auto image = apply_color_policy(small_image(), metadata, ColorProfileMode::preserve,
                                          UntaggedProfilePolicy::leave_untagged, c.format);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->samples, small_image().samples);
    EXPECT_EQ(metadata.icc_profile.has_value(), c.embeds);
    if (c.embeds) {
      EXPECT_EQ(metadata.icc_profile, derived);
    }
    // The derived profile itself is kept in every case, whether or not it was copied into
    // icc_profile.
    EXPECT_EQ(metadata.derived_profile, derived);
    EXPECT_EQ(metadata.png_color_chunks.empty(), !c.chunks);
  }
}

TEST(ColorPolicy, ConvertSrgbConvertsFromTheInputsProfileAndTagsWithSrgb) {
  const Bytes adobe = adobe_rgb_profile();
  const struct {
    bool embedded;  // else derived
    Bytes profile;
  } sources[] = {{true, adobe}, {false, adobe}, {true, srgb()}};
  for (const auto& source : sources) {
    for (OutputFormat format : all_formats) {
      ImageMetadata metadata;
      (source.embedded ? metadata.icc_profile : metadata.derived_profile) = source.profile;
      if (!source.embedded) metadata.png_color_chunks = gama_chrm_chunks();
      const auto image = apply_color_policy(small_image(), metadata, ColorProfileMode::convert_srgb,
                                            UntaggedProfilePolicy::leave_untagged, format);
      ASSERT_TRUE(image) << image.error().message;
      // The expected pixels come from the same converter, so this checks that the policy chose the
      // right source profile, not the conversion maths.
      const auto expected = convert_to_srgb(small_image(), source.profile);
      EXPECT_EQ(image->samples, expected->samples);
      EXPECT_EQ(without_creation_time(*metadata.icc_profile), srgb());
      // After conversion the derived profile and PNG chunks would describe the old colour space,
      // so both must be cleared.
      EXPECT_FALSE(metadata.derived_profile);
      EXPECT_TRUE(metadata.png_color_chunks.empty());
      EXPECT_TRUE(metadata.converted);
    }
  }
  // Adobe RGB pixels do change.
  ImageMetadata metadata;
  metadata.icc_profile = adobe;
  // The untagged policy does not matter here because a profile is embedded.
  const auto image = apply_color_policy(small_image(), metadata, ColorProfileMode::convert_srgb,
                                        UntaggedProfilePolicy::assign_srgb, OutputFormat::jpeg);
  // Unlike the sRGB source above, Adobe RGB input must produce different samples.
  EXPECT_NE(image->samples, small_image().samples);
}

TEST(ColorPolicy, AnInvalidOrNonRgbProfileFailsTheFileAndLeavesTheMetadata) {
  const Bytes invalid_profiles[] = {Bytes{1, 2, 3}, test::gray_profile(), test::cmyk_profile()};
  for (const Bytes& profile : invalid_profiles) {
    // The expected text is taken from validate_rgb_icc, tying the policy's failure to that
    // validator instead of a fixed string.
    const std::string expected = validate_rgb_icc(profile).error().message;
    for (ColorProfileMode mode : both_modes) {
      for (bool embedded : {true, false}) {
        ImageMetadata metadata;
        (embedded ? metadata.icc_profile : metadata.derived_profile) = profile;
        metadata.png_color_chunks = gama_chrm_chunks();
        const auto image =
            apply_color_policy(small_image(), metadata, mode, UntaggedProfilePolicy::assign_srgb, OutputFormat::png);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, expected);
        // The failing call must leave the offending profile and the PNG chunks in place and must
        // not set converted.
        EXPECT_EQ(embedded ? metadata.icc_profile : metadata.derived_profile, profile);
        EXPECT_EQ(metadata.png_color_chunks, gama_chrm_chunks());
        EXPECT_FALSE(metadata.converted);
      }
    }
  }
}

TEST(ColorPolicy, TheEmbeddedProfileIsTheOneValidatedAndUsed) {
  // A broken derived profile does not matter when an embedded one exists.
  ImageMetadata metadata;
  metadata.icc_profile = adobe_rgb_profile();
  // Two bytes cannot form a valid profile, so the call would fail if the derived profile were
  // validated at all.
  metadata.derived_profile = Bytes{9, 9};
  const auto image = apply_color_policy(small_image(), metadata, ColorProfileMode::convert_srgb,
                                        UntaggedProfilePolicy::assign_srgb, OutputFormat::webp);
  ASSERT_TRUE(image) << image.error().message;
  // The samples must match conversion from the embedded Adobe RGB profile, confirming it was the
  // one used.
  EXPECT_EQ(image->samples, convert_to_srgb(small_image(), adobe_rgb_profile())->samples);
}

}  // namespace
}  // namespace tosvik
