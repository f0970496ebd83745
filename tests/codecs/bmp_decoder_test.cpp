/*
 * Tests decode_bmp and decode_bmp_counting_run_steps on BMP files that build_bmp assembles byte by
 * byte from a BmpFixture, so each case sets only the header fields, colour table, masks and stored
 * bytes it cares about. rgb_pixels flattens a decoded image to one packed integer per pixel, so
 * expected colours can be written top row first. The cases cover the bit depths and compressions
 * listed below, both row orders, clipping of run-length data and its step count, the accepted info
 * header sizes, and the exact error message for each malformed or oversized file.
 */
#include "codecs/bmp_decoder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codecs/image_decoder.hpp"
#include "common/image_fixtures.hpp"

namespace tosvik {
namespace {

// The fields of a BMP file that the tests vary; the file is laid out from them.
struct BmpFixture {
  // Declared info header size. 12 selects the core layout with 16-bit width and height; any other
  // value gets the 40-byte layout, padded with zeros up to this size when it is larger.
  std::uint32_t info_size = 40;
  std::int32_t width = 2;
  // A negative height means rows are stored top row first. Width and height are cast to unsigned,
  // so negative values keep their two's-complement bits.
  std::int32_t height = 2;
  std::uint16_t bits = 24;
  // The cases use 0 for uncompressed, 1 for RLE8, 2 for RLE4, 3 for bit fields and 6 for bit
  // fields with alpha.
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::vector<std::uint32_t> masks = {};  // after a 40-byte header, or inside a longer one
  Bytes palette = {};                     // stored entries, blue first
  Bytes pixels = {};                      // as stored, rows padded
};

// Little-endian like every BMP field; only the low 16 bits of value are kept.
void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Lays out, in order, the 14-byte file header, the info header, any masks, the colour table and
// the pixels, with the pixel offset pointing just past the table.
Bytes build_bmp(const BmpFixture& fixture) {
  Bytes info;
  put32(info, fixture.info_size);
  // The core header has no compression, size or colour count fields, so those fixture values are
  // not written for it.
  if (fixture.info_size == 12) {
    put16(info, static_cast<std::uint32_t>(fixture.width));
    put16(info, static_cast<std::uint32_t>(fixture.height));
    put16(info, 1);
    put16(info, fixture.bits);
  } else {
    put32(info, static_cast<std::uint32_t>(fixture.width));
    put32(info, static_cast<std::uint32_t>(fixture.height));
    put16(info, 1);
    put16(info, fixture.bits);
    put32(info, fixture.compression);
    // Image size field: the length of the stored bytes, which for RLE data is the compressed
    // length.
    put32(info, static_cast<std::uint32_t>(fixture.pixels.size()));
    // 2835 pixels per metre in both directions, about 72 dots per inch.
    put32(info, 2835);
    put32(info, 2835);
    put32(info, fixture.colors_used);
    put32(info, 0);
  }
  // Masks follow the fixed fields. In a 108-byte header they fill its mask slots; after a 40-byte
  // header they sit between the header and the colour table.
  for (std::uint32_t mask : fixture.masks) put32(info, mask);
  // Pads up to info_size but never shrinks. A declared size below the bytes written (0, 11, 16 in
  // the size test) leaves a header longer than it claims, and the offset below still uses the real
  // length.
  info.resize(std::max<std::size_t>(info.size(), fixture.info_size), 0);
  const auto offset = static_cast<std::uint32_t>(14 + info.size() + fixture.palette.size());
  Bytes out = {'B', 'M'};
  // File size: the default 2 × 2 fixture with 16 pixel bytes gives 14 + 40 + 16 = 70.
  put32(out, offset + static_cast<std::uint32_t>(fixture.pixels.size()));
  put32(out, 0);
  put32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), fixture.palette.begin(), fixture.palette.end());
  out.insert(out.end(), fixture.pixels.begin(), fixture.pixels.end());
  return out;
}

// Red, green, blue and white, stored blue first.
const Bytes kPalette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};

// Packs each pixel as 0xRRGGBB, or 0xRRGGBBAA when the layout has four channels, walking the u8
// samples in image order.
std::vector<std::uint32_t> rgb_pixels(const PixelImage& image) {
  std::vector<std::uint32_t> out;
  const unsigned channels = channel_count(image.layout);
  const auto samples = image.u8();
  for (std::size_t at = 0; at < samples.size(); at += channels) {
    std::uint32_t value = std::uint32_t{samples[at]} << 16 | std::uint32_t{samples[at + 1]} << 8 | samples[at + 2];
    if (channels == 4) value = value << 8 | samples[at + 3];
    out.push_back(value);
  }
  return out;
}

TEST(DecodeBmp, TheGeneralDecoderReadsABmp) {
  // decode_image must choose the BMP decoder from the data alone.
  auto image = decode_image(testing::encode_bmp(testing::quadrant_image(21, 10)));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->layout, PixelLayout::rgb8);
  EXPECT_EQ(image->width, 21u);
  EXPECT_EQ(image->height, 10u);
  EXPECT_EQ(testing::quadrant_colors(*image), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

// In the first case each row of two 3-byte pixels is padded to 8 bytes. The first stored row, blue
// first 0,0,255 and 255,255,255, is the bottom row, red and white; the second is red and green.
// Read top row first that gives red, green, red, white, while height −2 reads the same bytes as
// top row first.
TEST(DecodeBmp, EveryPixelFormReadsTopRowFirst) {
  struct Case {
    const char* name;
    BmpFixture fixture;
    // In the 32-bit cases the bytes 1, 2, 3, 4 form the little-endian word 0x04030201. The
    // long-header masks pick red 3, green 2, blue 1, alpha 4; with compression 6 they pick red 1
    // through alpha 4. Without masks the fourth byte is dropped and the layout stays rgb8.
    PixelLayout layout;
    std::vector<std::uint32_t> pixels;  // RGB, or RGBA for RGBA layouts, top row first
  };
  // Indices are read from the high bits down: at 2 bits 0xB0 is 10 11 00 00, giving 2 then 3, and
  // at 4 bits 0x23 gives 2 then 3. For 5-5-5, bytes 0x1F 0x7C form 0x7C1F, with red and blue all
  // ones and green zero, which is magenta. For 5-6-5, 0x8410 has red 16/31, green 32/63, blue
  // 16/31; 16 × 255 / 31 ≈ 131.6 rounds to 0x84 and 32 × 255 / 63 ≈ 129.5 rounds to 0x82.
  const Case cases[] = {
      {"24 bits, bottom row stored first",
       {.pixels = {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}},
       PixelLayout::rgb8,
       {0xFF0000, 0x00FF00, 0xFF0000, 0xFFFFFF}},
      {"24 bits, top row stored first",
       {.height = -2, .pixels = {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}},
       PixelLayout::rgb8,
       {0xFF0000, 0xFFFFFF, 0xFF0000, 0x00FF00}},
      {"the core header",
       {.info_size = 12, .width = 1, .height = 1, .pixels = {1, 2, 3, 0}},
       PixelLayout::rgb8,
       {0x030201}},
      {"8-bit indices",
       {.bits = 8, .colors_used = 4, .palette = kPalette, .pixels = {2, 3, 0, 0, 0, 1, 0, 0}},
       PixelLayout::rgb8,
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"4-bit indices",
       {.bits = 4, .colors_used = 4, .palette = kPalette, .pixels = {0x23, 0, 0, 0, 0x01, 0, 0, 0}},
       PixelLayout::rgb8,
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"2-bit indices",
       {.bits = 2, .colors_used = 4, .palette = kPalette, .pixels = {0xB0, 0, 0, 0, 0x10, 0, 0, 0}},
       PixelLayout::rgb8,
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"1-bit indices, a short table",
       {.bits = 1,
        .colors_used = 2,
        .palette = Bytes(kPalette.begin(), kPalette.begin() + 8),
        .pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
       PixelLayout::rgb8,
       {0x00FF00, 0xFF0000, 0xFF0000, 0x00FF00}},
      {"an index past the table is black",
       {.bits = 8,
        .colors_used = 1,
        .palette = Bytes(kPalette.begin(), kPalette.begin() + 4),
        .pixels = {0, 9, 0, 0, 9, 0, 0, 0}},
       PixelLayout::rgb8,
       {0x000000, 0xFF0000, 0xFF0000, 0x000000}},
      {"16 bits of five per channel",
       {.width = 1, .height = 1, .bits = 16, .pixels = {0x1F, 0x7C, 0, 0}},
       PixelLayout::rgb8,
       {0xFF00FF}},
      {"16 bits in bit fields of 5, 6 and 5",
       {.width = 1,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0xE0, 0x07, 0, 0}},
       PixelLayout::rgb8,
       {0x00FF00}},
      {"16 bits in bit fields, mid-range channels rounded to the nearest 8-bit value",
       {.width = 1,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0x10, 0x84, 0, 0}},
       PixelLayout::rgb8,
       {0x848284}},
      {"32 bits without masks have no alpha",
       {.width = 1, .height = 1, .bits = 32, .pixels = {1, 2, 3, 4}},
       PixelLayout::rgb8,
       {0x030201}},
      {"32 bits with an alpha mask in a long header",
       {.info_size = 108,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .pixels = {1, 2, 3, 4}},
       PixelLayout::rgba8,
       {0x03020104}},
      {"32 bits in alpha bit fields after a 40-byte header",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .compression = 6,
        .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        .pixels = {1, 2, 3, 4}},
       PixelLayout::rgba8,
       {0x01020304}},
      {"RLE8: a run, a literal run, a line end, a jump and the end",
       {.width = 4,
        .height = 3,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {2, 1, 0, 3, 2, 3, 0, 0, 0, 0, 0, 2, 1, 1, 1, 0, 0, 1}},
       PixelLayout::rgb8,
       {0x000000, 0xFF0000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x00FF00, 0x00FF00, 0x0000FF,
        0xFFFFFF}},
      {"RLE4: alternating runs and a literal run",
       {.width = 4,
        .height = 1,
        .bits = 4,
        .compression = 2,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {3, 0x12, 0, 3, 0x30, 0, 0, 1}},
       PixelLayout::rgb8,
       {0x00FF00, 0x0000FF, 0x00FF00, 0xFFFFFF}},
      {"RLE8 past the row's end is dropped",
       {.width = 2,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {5, 3, 0, 1}},
       PixelLayout::rgb8,
       {0xFFFFFF, 0xFFFFFF}},
  };
  // The first RLE8 case traces as follows. A run of 2 of index 1 draws green at x 0 and 1 of the
  // bottom row. The literal 0, 3 draws indices 2, 3, 0 from x 2, where the third falls past the
  // 4-pixel row, and one pad byte keeps 16-bit alignment. Then 0, 0 ends the line, 0, 2, 1, 1
  // jumps one right and one row up, a run of 1 draws red there, and 0, 1 ends the picture. Pixels
  // never drawn stay black.
  for (const auto& [name, fixture, layout, pixels] : cases) {
    // In RLE4 a run alternates the high and low nibble of its second byte, so 3, 0x12 gives 1, 2,
    // 1; the literal 3 then draws white at x 3.
    auto image = decode_bmp(build_bmp(fixture));
    ASSERT_TRUE(image) << name << ": " << image.error().message;
    EXPECT_EQ(image->layout, layout) << name;
    // Each case's name goes into its failure messages, because every case runs inside one test.
    EXPECT_EQ(rgb_pixels(*image), pixels) << name;
  }
}

// Runs of 255 pixels, `count` times, then the end marker.
Bytes long_runs(std::size_t count) {
  // RLE8 reads each pair as 255 pixels of index 3. In RLE4 the byte 0x03 holds nibbles 0 and 3, so
  // the single drawn pixel is index 0, red, as the second case expects.
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {255, 0x03});
  out.insert(out.end(), {0, 1});
  return out;
}

// run_steps must equal the pixels actually drawn, not the lengths the runs announce: 1000 runs of
// 255 over a 1 × 1 picture count 1.
TEST(DecodeBmp, RunsAreCutAtTheRowEdgeAndStepOnlyThroughThePixelsTheyDraw) {
  struct Case {
    const char* name;
    BmpFixture fixture;
    std::vector<std::uint32_t> pixels;  // top row first
    std::uint64_t steps;
  };
  // In the 2 × 2 case, 0, 0 first ends the bottom row; a run of 3 then fills the top row's two
  // pixels and stops there, for 2 steps. In the 3 × 3 RLE8 case the steps are 2 greens, 1 literal
  // pixel, none for a run of 4 after a jump that leaves x past the edge, 1 red, and 1 white from a
  // run of 3 starting at x 2, so 5 in all.
  const Case cases[] = {
      {"RLE8: runs past a 1 x 1 picture",
       {.width = 1,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = long_runs(1000)},
       {0xFFFFFF},
       1},
      {"RLE4: runs past a 1 x 1 picture",
       {.width = 1,
        .height = 1,
        .bits = 4,
        .compression = 2,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = long_runs(1000)},
       {0xFF0000},
       1},
      {"RLE8: a run that spills past the top row does not reach the bottom one",
       {.width = 2,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {0, 0, 3, 0, 0, 1}},
       {0xFF0000, 0xFF0000, 0x000000, 0x000000},
       2},
      {"RLE8: runs, literal runs and jumps straddling the row edge",
       {.width = 3,
        .height = 3,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {2, 1, 0, 3, 2, 3, 0, 0, 0, 2, 0, 1, 4, 3, 0, 0, 1, 0, 0, 2, 1, 0, 3, 3, 0, 1}},
       {0xFF0000, 0x000000, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0x00FF00, 0x00FF00, 0x0000FF},
       5},
      {"RLE4: runs and literal runs of odd lengths straddling the row edge",
       {.width = 3,
        .height = 3,
        .bits = 4,
        .compression = 2,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {5, 0x12, 0,    5, 0x33, 0x33, 0x30, 0,    0,    0,    1, 0x30, 0,
                   3, 0x21, 0x00, 0, 0,    0,    5,    0x01, 0x23, 0x00, 0, 0,    1}},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x0000FF, 0x00FF00, 0x00FF00, 0x0000FF, 0x00FF00},
       9},
  };
  // Each case also checks the pixels, so a low step count cannot pass by drawing too little.
  for (const auto& [name, fixture, pixels, steps] : cases) {
    auto decoded = decode_bmp_counting_run_steps(build_bmp(fixture));
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().message;
    EXPECT_EQ(rgb_pixels(decoded->image), pixels) << name;
    EXPECT_EQ(decoded->run_steps, steps) << name;
  }
}

TEST(DecodeBmp, OnlyTheInfoHeaderSizesOfBmpVersionsAreRead) {
  // Each accepted size decodes the 1 × 1 pixel stored as 1, 2, 3 to 0x030201.
  for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    auto image = decode_bmp(build_bmp({.info_size = size, .width = 1, .height = 1, .pixels = {1, 2, 3, 0}}));
    ASSERT_TRUE(image) << size << ": " << image.error().message;
    EXPECT_EQ(rgb_pixels(*image), std::vector<std::uint32_t>{0x030201}) << size;
  }
  // For declared sizes under 40 other than 12, build_bmp still writes 40 bytes, so only the
  // declared field is off; the message names the declared size.
  for (std::uint32_t size : {0u, 11u, 13u, 16u, 39u, 41u, 48u, 60u, 100u, 125u, 256u}) {
    auto image = decode_bmp(build_bmp({.info_size = size, .width = 1, .height = 1, .pixels = {1, 2, 3, 0}}));
    ASSERT_FALSE(image) << size;
    EXPECT_EQ(image.error().message,
              fmt::format("BMP decoding failed: no BMP version has an info header of {} bytes", size));
  }
}

TEST(DecodeBmp, HostileFilesEndInAClearErrorBeforeThePictureIsAllocated) {
  const Bytes sound = testing::encode_bmp(testing::quadrant_image(4, 4));
  // 30 bytes keep the file header and only 16 bytes of the info header.
  Bytes cut_header(sound.begin(), sound.begin() + 30);
  Bytes offset_past_end = sound;
  // Bytes 10 and 11 are the low half of the pixel offset; 0xFFFF puts it far past the end of this
  // small file.
  offset_past_end[10] = 0xFF;
  offset_past_end[11] = 0xFF;
  // 100000 × 100000 at 3 bytes per pixel needs 3 × 10^10 bytes, yet it is refused only for its 16
  // stored bytes. The RLE data of the 30000 × 30000 case is two bytes long whatever the size, so
  // the limit check refuses it: 30000 × 30000 × 3 = 2700000000 bytes against 536870912.
  const std::pair<BmpFixture, std::string> built[] = {
      // 100000 × 100000 pixels would need 30 GB; the few stored bytes are found short first.
      {{.width = 100000, .height = 100000, .pixels = Bytes(16, 0)}, "BMP decoding failed: the pixel data is cut off"},
      {{.width = 30000,
        .height = 30000,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {0, 1}},
       "Image needs 2700000000 bytes when decoded, more than the limit of 536870912 bytes"},
      {{.width = 4,
        .height = 4,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {4, 1, 0, 0, 4, 1}},
       "BMP decoding failed: the run-length data ends before its end marker"},
      {{.width = 4,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {0, 6, 1, 2}},
       "BMP decoding failed: the run-length data ends before its end marker"},
      {{.width = 4,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .colors_used = 4,
        .palette = kPalette,
        .pixels = {0, 2, 1}},
       "BMP decoding failed: the run-length data ends before its end marker"},
      {{.height = -2, .bits = 8, .compression = 1, .colors_used = 4, .palette = kPalette, .pixels = {0, 1}},
       "BMP decoding failed: 8 bits per pixel do not go with compression 1"},
      {{.compression = 4}, "BMP decoding failed: compression 4 is not supported"},
      {{.compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000}},
       "BMP decoding failed: 24 bits per pixel do not go with compression 3"},
      {{.bits = 7}, "BMP decoding failed: 7 bits per pixel do not go with compression 0"},
      {{.bits = 16, .compression = 3, .masks = {0, 0, 0}, .pixels = Bytes(8, 0)},
       "BMP decoding failed: the colour masks are empty"},
      {{.bits = 8, .palette = Bytes(kPalette.begin(), kPalette.begin() + 6)},
       "BMP decoding failed: the colour table is cut off"},
      {{.width = 0}, "BMP decoding failed: the size 0 x 2 is not a picture"},
      {{.height = 0}, "BMP decoding failed: the size 2 x 0 is not a picture"},
      {{.width = -2}, "BMP decoding failed: the size -2 x 2 is not a picture"},
      {{.height = INT32_MIN}, "BMP decoding failed: the size 2 x -2147483648 is not a picture"},
      {{.info_size = 12, .width = 1, .height = 0}, "BMP decoding failed: the size 1 x 0 is not a picture"},
  };
  // Of the truncated RLE cases, {4, 1, 0, 0, 4, 1} stops after two runs without 0, 1, {0, 6, 1, 2}
  // announces six literal bytes and has two, and {0, 2, 1} has one of two. A height of INT32_MIN
  // has no positive counterpart in int32, so it is refused as a size rather than read as top row
  // first.
  for (const auto& [fixture, message] : built) {
    auto image = decode_bmp(build_bmp(fixture));
    ASSERT_FALSE(image) << message;
    EXPECT_EQ(image.error().message, message);
  }
  // Files build_bmp cannot produce: cut inside the header, with an offset past the end, one byte
  // short, or only the two signature letters and two zeros.
  const std::pair<Bytes, std::string> raw[] = {
      {cut_header, "BMP decoding failed: the header is cut off"},
      {offset_past_end, "BMP decoding failed: the pixel data lies beyond the end of the file"},
      {Bytes(sound.begin(), sound.end() - 1), "BMP decoding failed: the pixel data is cut off"},
      {Bytes{'B', 'M', 0, 0}, "BMP decoding failed: the file has no BMP header"},
  };
  for (const auto& [data, message] : raw) {
    auto image = decode_bmp(data);
    ASSERT_FALSE(image) << message;
    EXPECT_EQ(image.error().message, message);
  }
}

}  // namespace
}  // namespace tosvik
