/*
 * Tests convert_to_srgb against a reference built directly in Little CMS with the same intent and
 * black point compensation, computed in doubles and rounded to the output depth. Cases cover
 * wide-gamut and sRGB sources, 16-bit precision, exact alpha passthrough, the result layout for
 * each input layout, a single pixel and refused profiles. 8-bit results must stay within one step
 * of the reference, and 16-bit results within 257, one 8-bit step.
 */
#include "color/srgb_conversion.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "color/icc_profiles.hpp"
#include "common/test_profiles.hpp"
#include "imaging/layout_conversion.hpp"

namespace tosvik {
namespace {

using U8 = std::vector<std::uint8_t>;
using U16 = std::vector<std::uint16_t>;

// Every colour of a 9-step cube plus a few odd values: 729 + 7 pixels, one row.
U8 test_colours() {
  U8 rgb;
  // Steps of 32 reach 256 at the top, so min clips it to 255 and the cube spans both ends.
  for (int r = 0; r <= 8; ++r)
    for (int g = 0; g <= 8; ++g)
      for (int b = 0; b <= 8; ++b)
        for (int v : {r, g, b}) rgb.push_back(static_cast<std::uint8_t>(std::min(255, v * 32)));
  // Each odd value goes into red with green 3 and blue 250, reaching values that the 32-step grid
  // skips.
  for (int v : {1, 7, 99, 128, 200, 254, 13}) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(v), 3, 250});
  return rgb;
}

PixelImage rgb8_image(const U8& rgb) {
  // All pixels sit in one row, so the width is the sample count over three.
  return PixelImage{static_cast<std::uint32_t>(rgb.size() / 3), 1, PixelLayout::rgb8, rgb};
}

// The reference: the same profiles, intent and black point compensation, evaluated in double
// precision without any precalculated table, then rounded to the output depth.
std::vector<double> reference_srgb(const Bytes& source, const std::vector<double>& rgb_unit) {
  cmsHPROFILE in = cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  // The results are not clamped here, so the 16-bit test can spot clipped colours by values
  // outside 0..1; the 8-bit helper clamps them itself.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_DBL, out, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
  std::vector<double> result(rgb_unit.size());
  // The pixel count is the number of doubles over three, matching packed RGB.
  cmsDoTransform(t, rgb_unit.data(), result.data(), static_cast<cmsUInt32Number>(rgb_unit.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

U8 reference_srgb8(const Bytes& source, const U8& rgb) {
  std::vector<double> unit(rgb.begin(), rgb.end());
  for (double& v : unit) v /= 255.0;
  U8 out;
  // Each value is clamped to 0..1 and then rounded: 0.5 becomes 127.5 and rounds to 128.
  for (double v : reference_srgb(source, unit))
    out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
  return out;
}

template <class T>
int max_difference(const std::vector<T>& a, const std::vector<T>& b) {
  // A size mismatch is reported, and only the common prefix is compared so the loop stays in
  // range.
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST(ConvertToSrgb, WideGamutSourcesMatchADirectTransform) {
  std::vector<std::pair<const char*, Bytes>> sources = {
      {"Adobe RGB", test::adobe_rgb_profile()},
      {"Display P3", test::display_p3_profile()},
  };
  // A profile written by other software, where the system has it.
  std::ifstream installed("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", std::ios::binary);
  // The installed profile is added only when present, so the test does not depend on it.
  if (installed) sources.emplace_back("installed Adobe RGB", Bytes((std::istreambuf_iterator<char>(installed)), {}));
  const U8 colours = test_colours();
  for (const auto& [name, profile] : sources) {
    SCOPED_TRACE(name);
    auto converted = convert_to_srgb(rgb8_image(colours), profile);
    ASSERT_TRUE(converted) << converted.error().message;
    ASSERT_EQ(converted->layout, PixelLayout::rgb8);
    const U8& actual = std::get<U8>(converted->samples);
    // One step of difference is allowed between the conversion and the rounded double reference.
    EXPECT_LE(max_difference(actual, reference_srgb8(profile, colours)), 1);
    EXPECT_NE(actual, colours);  // a wide-gamut source really changes the values
  }
}

TEST(ConvertToSrgb, SixteenBitKeepsItsPrecision) {
  const Bytes profile = test::adobe_rgb_profile();
  U16 samples;
  // Multiplying by 257 scales 8-bit to 16-bit, and values above 128 get 100 more, so 200 gives
  // 51500 instead of 51400 and is not a value any 8-bit sample maps to.
  for (std::uint8_t v : test_colours()) samples.push_back(static_cast<std::uint16_t>(v * 257 + (v > 128 ? 100 : 0)));
  std::vector<double> unit(samples.begin(), samples.end());
  for (double& v : unit) v /= 65535.0;
  const std::vector<double> reference = reference_srgb(profile, unit);

  PixelImage image{static_cast<std::uint32_t>(samples.size() / 3), 1, PixelLayout::rgb16, samples};
  auto converted = convert_to_srgb(std::move(image), profile);
  ASSERT_TRUE(converted) << converted.error().message;
  ASSERT_EQ(converted->layout, PixelLayout::rgb16);
  const U16& out = std::get<U16>(converted->samples);
  ASSERT_EQ(out.size(), samples.size());
  // Colours inside the sRGB gamut agree within one 8-bit step; the table that the 16-bit
  // transform interpolates in bends only where colours are clipped.
  std::size_t compared = 0;
  for (std::size_t p = 0; p < out.size() / 3; ++p) {
    const double* ref = &reference[3 * p];
    // Pixels whose reference leaves 0..1 in any channel are skipped as outside the sRGB gamut.
    if (std::min({ref[0], ref[1], ref[2]}) < 0.0 || std::max({ref[0], ref[1], ref[2]}) > 1.0) continue;
    ++compared;
    // 257 is one 8-bit step in 16-bit units.
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[3 * p + ch], ref[ch] * 65535, 257) << "pixel " << p;
  }
  // At least 300 of the 736 pixels must remain, so the skipping cannot hollow out the test.
  EXPECT_GT(compared, 300u);
}

TEST(ConvertToSrgb, SrgbSourceLeavesSamplesUnchanged) {
  auto srgb = srgb_icc_profile();
  ASSERT_TRUE(srgb);
  const U8 colours = test_colours();
  auto converted = convert_to_srgb(rgb8_image(colours), *srgb);
  ASSERT_TRUE(converted) << converted.error().message;
  // An sRGB source converted to sRGB should be nearly the identity, within one step.
  EXPECT_LE(max_difference(std::get<U8>(converted->samples), colours), 1);
}

TEST(ConvertToSrgb, AlphaBytesAndSamplesStayExactly) {
  const Bytes profile = test::display_p3_profile();
  {
    U8 rgba;
    // Alpha i * 37 wraps modulo 256, spreading alpha over many values unrelated to the colour.
    for (int i = 0; i < 256; ++i)
      rgba.insert(rgba.end(), {std::uint8_t(i), std::uint8_t(255 - i), 40, std::uint8_t(i * 37)});
    auto converted = convert_to_srgb(PixelImage{256, 1, PixelLayout::rgba8, rgba}, profile);
    ASSERT_TRUE(converted) << converted.error().message;
    ASSERT_EQ(converted->layout, PixelLayout::rgba8);
    const U8& out = std::get<U8>(converted->samples);
    U8 colour_in, colour_out;
    for (std::size_t p = 0; p < 256; ++p) {
      // Alpha must match bit for bit; the colour is gathered separately and checked against the
      // reference.
      EXPECT_EQ(out[4 * p + 3], rgba[4 * p + 3]) << "pixel " << p;
      colour_in.insert(colour_in.end(), rgba.begin() + 4 * p, rgba.begin() + 4 * p + 3);
      colour_out.insert(colour_out.end(), out.begin() + 4 * p, out.begin() + 4 * p + 3);
    }
    EXPECT_LE(max_difference(colour_out, reference_srgb8(profile, colour_in)), 1);
  }
  {
    U16 rgba;
    // Extremes and values next to them check that 16-bit alpha comes back exact.
    const std::uint16_t alphas[] = {0, 1, 12345, 32768, 65534, 65535, 7, 40000};
    for (std::uint16_t a : alphas) rgba.insert(rgba.end(), {50000, 1000, 20000, a});
    auto converted = convert_to_srgb(PixelImage{8, 1, PixelLayout::rgba16, rgba}, profile);
    ASSERT_TRUE(converted) << converted.error().message;
    ASSERT_EQ(converted->layout, PixelLayout::rgba16);
    const U16& out = std::get<U16>(converted->samples);
    for (std::size_t p = 0; p < 8; ++p) {
      EXPECT_EQ(out[4 * p + 3], alphas[p]) << "pixel " << p;
      // The same colour in every pixel must change, showing that the colour channels were
      // converted while alpha was not.
      EXPECT_NE(out[4 * p], 50000);  // the colour did change
    }
  }
}

TEST(ConvertToSrgb, EveryLayoutEndsInItsResultLayout) {
  struct Case {
    const char* name;
    PixelImage image;
    PixelLayout result;
  };
  // Gray and float inputs end in 8-bit layouts, with gray widened to RGB. 16-bit RGB keeps its
  // depth, while 16-bit gray drops to 8 bits. Alpha decides between the RGB and the RGBA result.
  const Case cases[] = {
      {"gray8", {2, 1, PixelLayout::gray8, U8{10, 200}}, PixelLayout::rgb8},
      {"gray_alpha8", {2, 1, PixelLayout::gray_alpha8, U8{10, 0, 200, 77}}, PixelLayout::rgba8},
      {"rgb8", {2, 1, PixelLayout::rgb8, U8{10, 20, 30, 200, 100, 0}}, PixelLayout::rgb8},
      {"rgba8", {2, 1, PixelLayout::rgba8, U8{10, 20, 30, 0, 200, 100, 0, 255}}, PixelLayout::rgba8},
      {"gray16", {2, 1, PixelLayout::gray16, U16{2570, 51400}}, PixelLayout::rgb8},
      {"gray_alpha16", {2, 1, PixelLayout::gray_alpha16, U16{2570, 0, 51400, 32896}}, PixelLayout::rgba8},
      {"rgb16", {2, 1, PixelLayout::rgb16, U16{2570, 5140, 7710, 51400, 25700, 0}}, PixelLayout::rgb16},
      {"rgba16", {2, 1, PixelLayout::rgba16, U16{2570, 5140, 7710, 3, 51400, 25700, 0, 65535}}, PixelLayout::rgba16},
      {"rgb32f",
       {2, 1, PixelLayout::rgb32f, std::vector<float>{0.04f, 0.08f, 0.12f, 0.8f, 0.4f, 0.0f}},
       PixelLayout::rgb8},
      {"rgba32f",
       {2, 1, PixelLayout::rgba32f, std::vector<float>{0.04f, 0.08f, 0.12f, 0.0f, 0.8f, 0.4f, 0.0f, 0.5f}},
       PixelLayout::rgba8},
  };
  const Bytes profile = test::adobe_rgb_profile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_to_srgb(c.image, profile);
    ASSERT_TRUE(converted) << converted.error().message;
    EXPECT_EQ(converted->layout, c.result);
    EXPECT_EQ(converted->width, 2u);
    EXPECT_EQ(converted->height, 1u);
    // Only 8-bit results are checked numerically; the 16-bit cases are checked for layout and size
    // only.
    if (sample_type(c.result) != SampleType::u8) continue;
    // The 8-bit result is the library's 8-bit copy converted; alpha is that copy's alpha.
    const PixelImage copy = convert_to_rgba8(c.image);
    const U8& copy_bytes = std::get<U8>(copy.samples);
    U8 colour;
    for (std::size_t p = 0; p < 2; ++p)
      colour.insert(colour.end(), copy_bytes.begin() + 4 * p, copy_bytes.begin() + 4 * p + 3);
    const U8 expected_colour = reference_srgb8(profile, colour);
    const U8& out = std::get<U8>(converted->samples);
    const unsigned channels = channel_count(c.result);
    for (std::size_t p = 0; p < 2; ++p) {
      // channels is 3 or 4, the stride of the result's pixels.
      for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[channels * p + ch], expected_colour[3 * p + ch], 1);
      if (channels == 4) {
        EXPECT_EQ(out[4 * p + 3], copy_bytes[4 * p + 3]);
      }
    }
  }
}

TEST(ConvertToSrgb, OnePixelImageConverts) {
  auto converted = convert_to_srgb(PixelImage{1, 1, PixelLayout::rgb8, U8{0, 255, 0}}, test::adobe_rgb_profile());
  ASSERT_TRUE(converted) << converted.error().message;
  const U8& out = std::get<U8>(converted->samples);
  // A single pixel must match the reference exactly, not just within one step.
  EXPECT_EQ(out, reference_srgb8(test::adobe_rgb_profile(), U8{0, 255, 0}));
}

TEST(ConvertToSrgb, RefusesSourcesItCannotUse) {
  // An RGB profile without tags opens but gives Little CMS nothing to build a transform from.
  cmsHPROFILE tagless = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(tagless, cmsSigDisplayClass);
  cmsSetColorSpace(tagless, cmsSigRgbData);
  cmsSetPCS(tagless, cmsSigXYZData);
  // Saving gives real bytes with an RGB colour space but no tags, so the RGB check passes and only
  // transform creation can fail.
  const Bytes tagless_rgb = test::save_and_close(tagless);
  struct Case {
    const char* name;
    Bytes profile;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "入力ICCプロファイルを開けません: Requested data is empty or does not exist."},
      {"unreadable", Bytes(200, 0x5a),
       "入力ICCプロファイルを開けません: Could not create the object.\nThe reason is not known, but it's usually "
       "caused by wrong input parameters."},
      {"gray", test::gray_profile(), "CMYKなどRGB以外のプロファイルは変換しません"},
      {"cmyk", test::cmyk_profile(), "CMYKなどRGB以外のプロファイルは変換しません"},
      {"lab", test::lab_profile(), "CMYKなどRGB以外のプロファイルは変換しません"},
      {"no transform", tagless_rgb,
       "Could not create the object.\nThe reason is not known, but it's usually caused by wrong input parameters."},
  };
  for (const auto& c : cases) {
    // Each profile is tried with three layouts, at 8 and 16 bits and with and without alpha, and
    // must give the same message each time, so the profile is refused whatever the pixels.
    for (PixelLayout layout : {PixelLayout::rgb8, PixelLayout::rgba16, PixelLayout::gray_alpha8}) {
      PixelImage image{1, 1, layout, U8{}};
      if (sample_type(layout) == SampleType::u16) {
        // One pixel of the layout's sample type and channel count, so only the profile can cause
        // the refusal.
        image.samples = U16(channel_count(layout), 1000);
      } else {
        image.samples = U8(channel_count(layout), 100);
      }
      auto converted = convert_to_srgb(std::move(image), c.profile);
      ASSERT_FALSE(converted) << c.name;
      EXPECT_EQ(converted.error().message, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace tosvik
