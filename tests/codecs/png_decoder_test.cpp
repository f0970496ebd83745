#include "codecs/png_decoder.hpp"

#include <gtest/gtest.h>

#include "codecs/decode_limits.hpp"
#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"

namespace tosvik {
namespace {

using testing::encode_png;
using testing::PngSpec;

TEST(DecodePng, EveryColourTypeAndDepthGivesItsLayout) {
  struct Case {
    const char* name;
    PngSpec spec;
    PixelLayout layout;
    std::vector<unsigned> first_pixel;  // samples of pixel 0 after decoding
  } cases[] = {
      {"grey 1-bit scaled", {4, 1, 0, 1, {0b0101'0000}, {}, {}}, PixelLayout::gray8, {0}},
      {"grey 4-bit scaled", {2, 1, 0, 4, {0xF3}, {}, {}}, PixelLayout::gray8, {255}},
      {"grey 8", {2, 1, 0, 8, {7, 9}, {}, {}}, PixelLayout::gray8, {7}},
      {"grey 16", {1, 1, 0, 16, {0x12, 0x34}, {}, {}}, PixelLayout::gray16, {0x1234}},
      {"grey+alpha 8", {1, 1, 4, 8, {5, 6}, {}, {}}, PixelLayout::gray_alpha8, {5, 6}},
      {"grey+alpha 16", {1, 1, 4, 16, {1, 2, 3, 4}, {}, {}}, PixelLayout::gray_alpha16, {0x0102, 0x0304}},
      {"rgb 8", {1, 1, 2, 8, {1, 2, 3}, {}, {}}, PixelLayout::rgb8, {1, 2, 3}},
      {"rgb 16", {1, 1, 2, 16, {0, 1, 0, 2, 0, 3}, {}, {}}, PixelLayout::rgb16, {1, 2, 3}},
      {"rgba 8", {1, 1, 6, 8, {1, 2, 3, 4}, {}, {}}, PixelLayout::rgba8, {1, 2, 3, 4}},
      {"rgba 16", {1, 1, 6, 16, {0, 1, 0, 2, 0, 3, 0, 4}, {}, {}}, PixelLayout::rgba16, {1, 2, 3, 4}},
      {"palette", {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, {}}, PixelLayout::rgb8, {40, 50, 60}},
      {"palette 2-bit", {2, 1, 3, 2, {0b0100'0000}, {10, 20, 30, 40, 50, 60}, {}}, PixelLayout::rgb8, {40, 50, 60}},
      {"palette with tRNS", {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, Bytes{255, 7}}, PixelLayout::rgba8,
       {40, 50, 60, 7}},
      {"grey key tRNS", {2, 1, 0, 8, {9, 7}, {}, Bytes{0, 9}}, PixelLayout::gray_alpha8, {9, 0}},
      {"rgb key tRNS", {1, 1, 2, 8, {1, 2, 3}, {}, Bytes{0, 1, 0, 2, 0, 3}}, PixelLayout::rgba8, {1, 2, 3, 0}},
      {"rgb 16 key tRNS", {1, 1, 2, 16, {0, 1, 0, 2, 0, 3}, {}, Bytes{0, 9, 0, 9, 0, 9}}, PixelLayout::rgba16,
       {1, 2, 3, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_png(encode_png(c.spec));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, c.spec.width);
    EXPECT_EQ(image->height, c.spec.height);
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->sample_count(), std::visit([](const auto& s) { return s.size(); }, image->samples));
    std::vector<unsigned> first;
    std::visit([&](const auto& s) {
      for (unsigned i = 0; i < channel_count(image->layout); ++i) first.push_back(static_cast<unsigned>(s[i]));
    }, image->samples);
    EXPECT_EQ(first, c.first_pixel);
  }
}

TEST(DecodePng, LowDepthGreyIsScaledToEightBits) {
  auto image = decode_png(encode_png({4, 1, 0, 1, {0b0101'0000}, {}, {}}));
  ASSERT_TRUE(image);
  EXPECT_EQ((std::vector<std::uint8_t>(image->u8().begin(), image->u8().end())),
            (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

TEST(DecodePng, DamagedDataGivesTheLibraryText) {
  Bytes png = encode_png({2, 2, 2, 8, Bytes(12, 50), {}, {}});
  Bytes truncated(png.begin(), png.begin() + 40);
  auto image = decode_png(truncated);
  ASSERT_FALSE(image);
  EXPECT_FALSE(image.error().message.empty());
  auto garbage = decode_png(Bytes(64, 0));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "invalid signature");
}

TEST(DecodePng, DecompressionBombIsRefusedBeforeItsPixelsAreAllocated) {
  // A 100 000 x 100 000 RGBA header in front of a few bytes of image data.
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_u32be(ihdr, 100000);
  append_u32be(ihdr, 100000);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  append_bytes(png, test::png_chunk("IHDR", ihdr));
  append_bytes(png, test::png_chunk("IDAT", test::zlib_compress(Bytes(1 + 4 * 8, 0))));
  append_bytes(png, test::png_chunk("IEND", {}));
  auto image = decode_png(png);
  ASSERT_FALSE(image);
  // The size check names the full decoded size: it ran before anything of that size existed.
  EXPECT_EQ(image.error().message, decoded_size_limit_text(100000ull * 100000 * 4));
}

}  // namespace
}  // namespace tosvik
