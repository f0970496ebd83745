/*
 * Checks the pixel-layout conversions against hand-worked bytes. In the first test, each case
 * holds a small image in one of the ten layouts together with the eight-bit RGB and RGBA bytes it
 * must become; all three converters run on every case. The second test runs every colour and alpha
 * pair through flattening onto white, compares each result with the exact formula rounded half up,
 * and then checks three worked pixels.
 */
#include "imaging/layout_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tosvik {
namespace {

using U8 = std::vector<std::uint8_t>;

TEST(LayoutConversion, EveryLayoutToRgbAndRgba) {
  struct Case {
    const char* name;
    PixelImage image;
    U8 rgb;
    U8 rgba;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Worked values: 32896 is 128 * 257 and 65535 is 255 * 257, so that alpha maps to exactly 128;
  // 257, 514 and 771 map to 1, 2 and 3; 0.25 * 255 = 63.75 gives 64, and 0.5 * 255 = 127.5 rounds
  // up to 128. Layouts without alpha get alpha 255 in the RGBA output.
  const Case cases[] = {
      {"gray8", {2, 1, PixelLayout::gray8, U8{0, 200}}, {0, 0, 0, 200, 200, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"gray_alpha8", {1, 1, PixelLayout::gray_alpha8, U8{7, 9}}, {7, 7, 7}, {7, 7, 7, 9}},
      {"rgb8", {1, 1, PixelLayout::rgb8, U8{1, 2, 3}}, {1, 2, 3}, {1, 2, 3, 255}},
      {"rgba8", {1, 1, PixelLayout::rgba8, U8{1, 2, 3, 4}}, {1, 2, 3}, {1, 2, 3, 4}},
      // 16-bit: round(v * 255 / 65535); 128 -> 0.498 -> 0, 129 -> 0.502 -> 1, 65535 -> 255.
      {"gray16",
       {2, 1, PixelLayout::gray16, std::vector<std::uint16_t>{128, 129}},
       {0, 0, 0, 1, 1, 1},
       {0, 0, 0, 255, 1, 1, 1, 255}},
      {"gray_alpha16",
       {1, 1, PixelLayout::gray_alpha16, std::vector<std::uint16_t>{65535, 32896}},
       {255, 255, 255},
       {255, 255, 255, 128}},
      {"rgb16", {1, 1, PixelLayout::rgb16, std::vector<std::uint16_t>{0, 257, 65535}}, {0, 1, 255}, {0, 1, 255, 255}},
      {"rgba16", {1, 1, PixelLayout::rgba16, std::vector<std::uint16_t>{257, 514, 771, 0}}, {1, 2, 3}, {1, 2, 3, 0}},
      // float: clamped to 0..1, then scaled and rounded; NaN reads as 0.
      {"rgb32f", {1, 1, PixelLayout::rgb32f, std::vector<float>{-0.5f, 0.5f, 2.0f}}, {0, 128, 255}, {0, 128, 255, 255}},
      {"rgba32f",
       {1, 1, PixelLayout::rgba32f, std::vector<float>{nan, 1.0f, 0.25f, 0.5f}},
       {0, 255, 64},
       {0, 255, 64, 128}},
  };
  for (const auto& c : cases) {
    // The cases share one loop, so the trace labels any failure below with the case's name.
    SCOPED_TRACE(c.name);
    PixelImage rgb = convert_to_rgb8(c.image);
    EXPECT_EQ(rgb.layout, PixelLayout::rgb8);
    EXPECT_EQ(rgb.width, c.image.width);
    EXPECT_EQ(std::get<U8>(rgb.samples), c.rgb);
    PixelImage rgba = convert_to_rgba8(c.image);
    EXPECT_EQ(rgba.layout, PixelLayout::rgba8);
    EXPECT_EQ(std::get<U8>(rgba.samples), c.rgba);
    PixelImage by_rule = convert_to_8bit_by_channel_rule(c.image);
    // Only the layout is checked here: layouts with alpha must go to rgba8 and the rest to rgb8.
    EXPECT_EQ(by_rule.layout, has_alpha(c.image.layout) ? PixelLayout::rgba8 : PixelLayout::rgb8);
  }
}

TEST(LayoutConversion, FlattenOntoWhiteRoundsToNearest) {
  // Every (colour, alpha) pair against the exact value (c * a + 255 * (255 - a)) / 255, rounded.
  PixelImage all{256, 256, PixelLayout::rgba8, U8(256 * 256 * 4)};
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned c = 0; c < 256; ++c) {
      // Pixel a * 256 + c holds grey c with alpha a, so row a of the 256 x 256 image covers every
      // colour at one alpha.
      std::uint8_t* p = &all.u8()[(a * 256 + c) * 4];
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(c);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  const PixelImage flat = flatten_onto_white(all);
  ASSERT_EQ(flat.layout, PixelLayout::rgb8);
  ASSERT_EQ(flat.width, 256u);
  ASSERT_EQ(flat.height, 256u);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned c = 0; c < 256; ++c) {
      // std::floor(exact + 0.5) rounds halves up. Only the first channel is checked, because all
      // three carry the same c.
      const double exact = (c * a + 255.0 * (255 - a)) / 255.0;
      ASSERT_EQ(flat.u8()[(a * 256 + c) * 3], static_cast<unsigned>(std::floor(exact + 0.5))) << c << " " << a;
    }
  }
  // Worked: 200 at alpha 128 gives (25600 + 32385) / 255 = 227.39, so 227; 100 gives 177.2, so
  // 177; 0 gives exactly 127. Alpha 0 turns the second pixel white, and alpha 255 leaves 1, 2, 3
  // as they are.
  const PixelImage examples =
      flatten_onto_white(PixelImage{3, 1, PixelLayout::rgba8, U8{200, 100, 0, 128, 9, 8, 7, 0, 1, 2, 3, 255}});
  EXPECT_EQ(std::get<U8>(examples.samples), (U8{227, 177, 127, 255, 255, 255, 1, 2, 3}));
}

}  // namespace
}  // namespace tosvik
