/*
 * Tests the GIF decoder by describing small GIF files as fixtures, encoding them, decoding the
 * bytes and checking the screen size, the pixel layout and chosen pixels. It then feeds damaged or
 * altered byte streams and checks the exact error text for each. striped_frame builds the fixtures
 * and pixel reads one pixel's channels back out of a decoded image. with_bad_lzw and set_u16le
 * patch encoded bytes at fixed offsets, which only hold for the single-frame layout that
 * encode_gif gives these fixtures.
 */
#include "codecs/gif_decoder.hpp"

#include <gtest/gtest.h>

#include "codecs/image_decoder.hpp"
#include "common/image_fixtures.hpp"

namespace tosvik {
namespace {

using testing::GifFixture;

// Two colours, red and blue, and a third for the transparent index.
const Bytes kPalette = {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0};

// A frame of `width` × `height` whose rows alternate red and blue, so that a row put in the
// wrong place shows.
GifFixture striped_frame(int width, int height) {
  GifFixture fixture;
  // The screen is set to the frame's size, so the frame covers the whole screen unless a test
  // moves or resizes one of them afterwards.
  fixture.screen_width = fixture.width = width;
  fixture.screen_height = fixture.height = height;
  fixture.palette = kPalette;
  // Row y appends `width` copies of palette index y % 2, so even rows are red (index 0) and odd
  // rows blue (index 1); indices run row by row from the top, width × height entries in all.
  for (int y = 0; y < height; ++y) fixture.indices.insert(fixture.indices.end(), width, y % 2);
  return fixture;
}

// Returns channel_count(layout) bytes starting at (y × width + x) × channels; x and y must lie
// inside the image. Example: in a 4-wide rgba8 image, pixel (2, 1) starts at (1 × 4 + 2) × 4 = 24
// and covers bytes 24 to 27.
std::vector<std::uint8_t> pixel(const PixelImage& image, std::uint32_t x, std::uint32_t y) {
  const unsigned channels = channel_count(image.layout);
  const auto samples = image.u8();
  // y is widened to size_t before the multiply, so the offset is computed in size_t rather than in
  // 32 bits.
  const std::size_t at = (std::size_t{y} * image.width + x) * channels;
  return {samples.begin() + static_cast<std::ptrdiff_t>(at),
          samples.begin() + static_cast<std::ptrdiff_t>(at + channels)};
}

// decode_image is not told the format; it must recognise the GIF from its bytes and give an opaque
// rgb8 image with the four quadrant colours.
TEST(DecodeGif, TheGeneralDecoderReadsAGif) {
  auto image = decode_image(testing::quadrant_gif(20, 10));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->layout, PixelLayout::rgb8);
  EXPECT_EQ(image->width, 20u);
  EXPECT_EQ(image->height, 10u);
  EXPECT_EQ(testing::quadrant_colors(*image), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

// The image is expected to be screen-sized, not frame-sized. The cases expect rgba8 whenever some
// screen pixel is left transparent, and rgb8 when the frame covers everything.
TEST(DecodeGif, TheFirstFrameIsDrawnOntoTheScreen) {
  const std::vector<std::uint8_t> red = {255, 0, 0}, blue = {0, 0, 255};
  struct Case {
    const char* name;
    GifFixture fixture;
    PixelLayout layout;
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>>> pixels;
  };
  // Nineteen rows give every interlace pass some rows to hold. Because of the stripes, any row put
  // back in the wrong place changes colour: row 4 must be red and row 17 blue.
  GifFixture interlaced = striped_frame(3, 19);
  interlaced.interlaced = true;
  // A 2 × 2 frame at (1, 1) on a 4 × 4 screen. Screen pixel (1, 1) is frame row 0 (red) and (2, 2)
  // is frame row 1 (blue), while the corners (0, 0) and (3, 3) stay all zero.
  GifFixture placed = striped_frame(2, 2);
  placed.screen_width = 4;
  placed.screen_height = 4;
  placed.left = 1;
  placed.top = 1;
  // A 4 × 4 frame at x = 1 on a 3 × 3 screen: only frame columns 0 and 1 and rows 0 to 2 land on
  // the screen. Screen (2, 2) is frame (1, 2), an even row, so it is red, and screen column 0
  // stays transparent.
  GifFixture beyond = striped_frame(4, 4);
  beyond.screen_width = 3;
  beyond.screen_height = 3;
  beyond.left = 1;
  // Only the top-left index is made transparent, so (0, 0) decodes to all zero while (1, 0) in the
  // same red row keeps its colour.
  GifFixture transparent = striped_frame(2, 2);
  transparent.indices[0] = 2;
  transparent.transparent_index = 2;
  const Case cases[] = {
      {"rows stored in four passes",
       interlaced,
       PixelLayout::rgb8,
       {{{0, 0}, red}, {{2, 1}, blue}, {{1, 4}, red}, {{0, 17}, blue}, {{2, 18}, red}}},
      {"a frame inside the screen",
       placed,
       PixelLayout::rgba8,
       {{{0, 0}, {0, 0, 0, 0}}, {{1, 1}, {255, 0, 0, 255}}, {{2, 2}, {0, 0, 255, 255}}, {{3, 3}, {0, 0, 0, 0}}}},
      {"a frame reaching past the screen",
       beyond,
       PixelLayout::rgba8,
       {{{0, 1}, {0, 0, 0, 0}}, {{1, 0}, {255, 0, 0, 255}}, {{2, 1}, {0, 0, 255, 255}}, {{2, 2}, {255, 0, 0, 255}}}},
      {"a transparent index",
       transparent,
       PixelLayout::rgba8,
       {{{0, 0}, {0, 0, 0, 0}}, {{1, 0}, {255, 0, 0, 255}}, {{0, 1}, {0, 0, 255, 255}}}},
  };
  for (const auto& [name, fixture, layout, pixels] : cases) {
    auto image = decode_gif(testing::encode_gif(fixture));
    ASSERT_TRUE(image) << name << ": " << image.error().message;
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(fixture.screen_width)) << name;
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(fixture.screen_height)) << name;
    EXPECT_EQ(image->layout, layout) << name;
    for (const auto& [at, expected] : pixels) {
      EXPECT_EQ(pixel(*image, at.first, at.second), expected) << name << " at " << at.first << "," << at.second;
    }
  }
}

// The bytes of `gif` with the first byte of its image data (after the LZW code size) and what
// follows replaced, so that the codes are no valid LZW stream.
Bytes with_bad_lzw(Bytes gif) {
  // Index 3 × 4 = 12 is where the fixture's colour table ends, so this byte must be the 0x2C that
  // introduces the image descriptor.
  std::size_t at = 13 + 3 * 4;  // after the screen descriptor and its four-entry colour table
  // This uses EXPECT rather than ASSERT, so a misplaced descriptor is reported and the bytes are
  // still patched.
  EXPECT_EQ(gif[at], 0x2C) << "no image descriptor where the fixture puts it";
  at += 10 + 1 + 1;  // the descriptor, the code size, the first block's length
  // The last two bytes are kept. For a single-frame GIF these are the block terminator and the
  // trailer, so only the coded image data is spoiled.
  for (std::size_t i = at; i < gif.size() - 2; ++i) gif[i] = 0xFF;
  return gif;
}

// Writes the value low byte first, the byte order GIF uses for its sizes. Example: 1 becomes 01 00
// and 0xFFFF becomes FF FF.
Bytes set_u16le(Bytes data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return data;
}

// Each case must fail with exactly its message. Most messages carry the "GIF decoding failed: "
// prefix; the size refusal carries none.
TEST(DecodeGif, HostileFilesEndInAClearError) {
  const Bytes sound = testing::encode_gif(striped_frame(16, 16));
  // A 1 × 1 screen with no colour table, followed at once by the trailer 0x3B, so no image is ever
  // described.
  const Bytes header_and_trailer = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  Bytes no_table = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  no_table.insert(no_table.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  // A frame of 65535 × 65535 pixels on a screen of one: its lines are not decoded.
  Bytes huge_frame = set_u16le(set_u16le(sound, 13 + 12 + 5, 0xFFFF), 13 + 12 + 7, 0xFFFF);
  // Shrinking the screen to 1 × 1 leaves the frame size to set the buffer: 65535 × 65535 × 4 =
  // 17179344900 bytes, the figure in the expected message.
  huge_frame = set_u16le(set_u16le(huge_frame, 6, 1), 8, 1);
  // Half the file gives a read failure, the first 10 bytes give no screen descriptor, a 0 × 0
  // screen gives no size, and a 'J' in place of 'G' gives not GIF.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2)),
       "GIF decoding failed: Failed to read from given file"},
      {Bytes(sound.begin(), sound.begin() + 10), "GIF decoding failed: No screen descriptor detected"},
      {with_bad_lzw(sound), "GIF decoding failed: Image is defective, decoding aborted"},
      {set_u16le(set_u16le(sound, 6, 0), 8, 0), "GIF decoding failed: the logical screen has no size"},
      {header_and_trailer, "GIF decoding failed: the file holds no image"},
      {no_table, "GIF decoding failed: the image has no colour table"},
      {huge_frame, "Image needs 17179344900 bytes when decoded, more than the limit of 536870912 bytes"},
      {Bytes{'J', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "GIF decoding failed: Data is not in GIF format"},
  };
  for (const auto& [data, message] : cases) {
    auto image = decode_gif(data);
    ASSERT_FALSE(image) << message;
    EXPECT_EQ(image.error().message, message);
  }
}

}  // namespace
}  // namespace tosvik
