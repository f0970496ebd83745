/*
 * Checks TIFF decoding through the general image decoder, with files written by
 * testing::write_tiff or built byte by byte. Each stored layout must map to the expected
 * PixelLayout and samples: depth, sample format, photometric, planar or chunky, strips or tiles,
 * compression. Associated alpha must be unpremultiplied, and palette and 4-bit grey must reach
 * rgb8 and gray8. The decoder must leave pixels in stored order whatever the Orientation tag, and
 * oversized or damaged files must fail with a message. decode_tiff_path reads from disk,
 * decode_image from memory.
 */
#include "codecs/tiff_decoder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "codecs/decode_limits.hpp"
#include "codecs/image_decoder.hpp"
#include "common/image_fixtures.hpp"
#include "platform/files.hpp"

namespace tosvik {
namespace {

using testing::TiffFixture;

// Open, detect the format, then decode; each failure is forwarded unchanged through fail(), so the
// tests see the decoder's own message.
Result<PixelImage> decode_tiff_path(const std::string& path) {
  auto file = ImageFile::open(path);
  if (!file) return fail(file.error());
  auto format = file->detect_format();
  if (!format) return fail(format.error());
  return decode_image_file(*file, *format);
}

// Sample `index` of the decoded picture as a double.
double sample_at(const PixelImage& image, std::size_t index) {
  // std::visit runs the lambda on whichever sample vector the variant holds, so one helper serves
  // 8-bit, 16-bit and float images.
  return std::visit([&](const auto& s) { return static_cast<double>(s[index]); }, image.samples);
}

TEST(DecodeTiff, EveryStoredLayoutDecodesToItsLayout) {
  struct Case {
    const char* name;
    // Fields in order: width, height, samples per pixel, bits per sample, sample format,
    // photometric, planar configuration, then later ones such as tiling and compression. Values
    // follow libtiff's constants: sample format 3 is IEEE float, photometric 0/1/2 are
    // min-is-white, min-is-black and RGB, and planar 2 is separate planes.
    TiffFixture fixture;
    // Grey float is expected as rgb32f with the grey copied into all three channels. Five-sample
    // RGB is expected as rgba8, keeping the first extra sample as alpha (pixel 1 stores 5..9,
    // giving 5, 6, 7, 8).
    PixelLayout layout;
    // Decoded samples of pixel 1 (the file's samples count up: pixel p, sample s holds
    // p * samples_per_pixel + s, scaled to the type).
    std::vector<double> second_pixel;
  } cases[] = {
      {"grey 8", {5, 4, 1, 8, 1, 1, 1}, PixelLayout::gray8, {1}},
      {"grey 16", {5, 4, 1, 16, 1, 1, 1}, PixelLayout::gray16, {257}},
      {"grey+alpha 8", {5, 4, 2, 8, 1, 1, 1}, PixelLayout::gray_alpha8, {2, 3}},
      {"grey+alpha 16", {5, 4, 2, 16, 1, 1, 1}, PixelLayout::gray_alpha16, {2 * 257, 3 * 257}},
      {"rgb 8", {5, 4, 3, 8, 1, 2, 1}, PixelLayout::rgb8, {3, 4, 5}},
      {"rgb 16", {5, 4, 3, 16, 1, 2, 1}, PixelLayout::rgb16, {3 * 257, 4 * 257, 5 * 257}},
      {"rgba 8", {5, 4, 4, 8, 1, 2, 1}, PixelLayout::rgba8, {4, 5, 6, 7}},
      {"rgba 16", {5, 4, 4, 16, 1, 2, 1}, PixelLayout::rgba16, {4 * 257, 5 * 257, 6 * 257, 7 * 257}},
      {"rgb float", {5, 4, 3, 32, 3, 2, 1}, PixelLayout::rgb32f, {0.003, 0.004, 0.005}},
      {"rgba float", {5, 4, 4, 32, 3, 2, 1}, PixelLayout::rgba32f, {0.004, 0.005, 0.006, 0.007}},
      {"grey float widens to rgb", {5, 4, 1, 32, 3, 1, 1}, PixelLayout::rgb32f, {0.001, 0.001, 0.001}},
      {"min-is-white grey", {5, 4, 1, 8, 1, 0, 1}, PixelLayout::gray8, {254}},
      {"rgb planes", {5, 4, 3, 8, 1, 2, 2}, PixelLayout::rgb8, {3, 4, 5}},
      {"rgba 16 planes", {5, 4, 4, 16, 1, 2, 2}, PixelLayout::rgba16, {4 * 257, 5 * 257, 6 * 257, 7 * 257}},
      {"rgb tiled", {40, 20, 3, 8, 1, 2, 1, true}, PixelLayout::rgb8, {3, 4, 5}},
      {"grey 16 tiled planes", {20, 18, 2, 16, 1, 1, 2, true}, PixelLayout::gray_alpha16, {2 * 257, 3 * 257}},
      {"rgb deflate", {5, 4, 3, 8, 1, 2, 1, false, 2, COMPRESSION_ADOBE_DEFLATE}, PixelLayout::rgb8, {3, 4, 5}},
      {"rgb with two extra samples", {5, 4, 5, 8, 1, 2, 1}, PixelLayout::rgba8, {5, 6, 7, 8}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own file name, so no case reads another's file.
    auto image = decode_tiff_path(testing::write_tiff("layout" + std::to_string(n++) + ".tif", c.fixture));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, c.fixture.width);
    EXPECT_EQ(image->height, c.fixture.height);
    EXPECT_EQ(image->layout, c.layout);
    // The count the image reports must agree with the length of the sample vector it actually
    // holds.
    EXPECT_EQ(image->sample_count(), std::visit([](const auto& s) { return s.size(); }, image->samples));
    const unsigned channels = channel_count(image->layout);
    // Pixel 1 starts at index `channels`. For rgb 16 that is samples 3, 4, 5 scaled by 257 to 771,
    // 1028, 1285. Min-is-white stores 1 and must decode inverted to 255 − 1 = 254. The 1e-6
    // tolerance covers the float steps of 0.001.
    for (unsigned i = 0; i < channels; ++i) EXPECT_NEAR(sample_at(*image, channels + i), c.second_pixel[i], 1e-6);
  }
}

TEST(DecodeTiff, AssociatedAlphaIsUnpremultiplied) {
  TiffFixture fixture{5, 4, 4, 8, 1, 2, 1};
  // Marks the fourth sample as associated (premultiplied) alpha, which the decoder must undo.
  fixture.extra_sample = EXTRASAMPLE_ASSOCALPHA;
  auto image = decode_tiff_path(testing::write_tiff("assoc.tif", fixture));
  ASSERT_TRUE(image) << image.error().message;
  // Pixel 1 stores 4, 5, 6 premultiplied by alpha 7.
  EXPECT_EQ(image->u8()[4], 146);  // round(4 * 255 / 7)
  // Alpha itself passes through unchanged.
  EXPECT_EQ(image->u8()[7], 7);
}

TEST(DecodeTiff, PalettesAndLowDepthGreyGoThroughTheRgbaReader) {
  // A 6×2 palette image with one 8-bit index per pixel.
  TiffFixture palette{6, 2, 1, 8, 1, PHOTOMETRIC_PALETTE, 1};
  palette.with_palette = true;
  auto image = decode_tiff_path(testing::write_tiff("palette.tif", palette));
  ASSERT_TRUE(image) << image.error().message;
  // A palette without alpha must come out as three 8-bit channels.
  EXPECT_EQ(image->layout, PixelLayout::rgb8);
  EXPECT_EQ(image->width, 6u);
  // Index 1: red 257 * 255 / 255 / 257 = 1, green 254, blue 0x80.
  EXPECT_EQ(image->u8()[3], 1);
  EXPECT_EQ(image->u8()[4], 254);
  EXPECT_EQ(image->u8()[5], 128);

  // 4-bit grey, a depth with no layout of its own in this test, expected as gray8.
  auto grey = decode_tiff_path(testing::write_tiff("grey4.tif", {4, 2, 1, 4, 1, PHOTOMETRIC_MINISBLACK, 1}));
  ASSERT_TRUE(grey) << grey.error().message;
  EXPECT_EQ(grey->layout, PixelLayout::gray8);
  // 4-bit values 0..3 widen to 8 bits by ×17 (15 maps to 255), giving 0, 17, 34, 51.
  EXPECT_EQ((std::vector<std::uint8_t>(grey->u8().begin(), grey->u8().begin() + 4)),
            (std::vector<std::uint8_t>{0, 17, 34, 51}));
}

TEST(DecodeTiff, BothPathsHandOverTheStoredPixelOrderWhateverTheOrientation) {
  // The Orientation tag is applied later, from the EXIF; the decoder must not apply it too.
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(fmt::format("orientation {}", orientation));
    TiffFixture direct{3, 2, 3, 8, 1, PHOTOMETRIC_RGB, 1};
    direct.orientation = orientation;
    auto rgb = decode_tiff_path(testing::write_tiff(fmt::format("direct{}.tif", orientation), direct));
    ASSERT_TRUE(rgb) << rgb.error().message;
    ASSERT_EQ(rgb->layout, PixelLayout::rgb8);
    // The 3×2 RGB image stores sample i as value i, so all 18 samples must appear in stored order
    // for every orientation.
    for (std::size_t i = 0; i < rgb->u8().size(); ++i) EXPECT_EQ(rgb->u8()[i], i) << "sample " << i;

    TiffFixture palette{3, 2, 1, 8, 1, PHOTOMETRIC_PALETTE, 1};
    palette.with_palette = true;
    palette.orientation = orientation;
    auto indexed = decode_tiff_path(testing::write_tiff(fmt::format("palette{}.tif", orientation), palette));
    ASSERT_TRUE(indexed) << indexed.error().message;
    ASSERT_EQ(indexed->layout, PixelLayout::rgb8);
    // Index p is stored at pixel p, and its red is p.
    for (std::size_t p = 0; p < 6; ++p) EXPECT_EQ(indexed->u8()[p * 3], p) << "pixel " << p;
  }
}

TEST(DecodeTiff, AlphaThroughTheRgbaReaderMatchesTheDirectPath) {
  // Signed samples go through the RGBA reader, unsigned ones are read directly; both must give
  // the same straight colour for each kind of extra sample. Pixel 50 stores 200, 201, 202, 203.
  for (std::uint16_t extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED}) {
    SCOPED_TRACE(fmt::format("extra sample kind {}", extra));
    // 64×1 RGBA, so pixel 50 exists and its samples start at 50 × 4 = 200.
    TiffFixture fixture{64, 1, 4, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, 1};
    fixture.extra_sample = extra;
    auto direct = decode_tiff_path(testing::write_tiff(fmt::format("alpha-direct{}.tif", extra), fixture));
    // Switching the same fixture to signed samples sends it through the RGBA reader instead of the
    // direct path.
    fixture.sample_format = SAMPLEFORMAT_INT;
    auto through_rgba = decode_tiff_path(testing::write_tiff(fmt::format("alpha-rgba{}.tif", extra), fixture));
    ASSERT_TRUE(direct) << direct.error().message;
    ASSERT_TRUE(through_rgba) << through_rgba.error().message;
    ASSERT_EQ(through_rgba->layout, PixelLayout::rgba8);
    for (std::size_t s = 50 * 4; s < 51 * 4; ++s) {
      // The two paths may differ by at most one step per sample.
      EXPECT_NEAR(through_rgba->u8()[s], direct->u8()[s], 1) << "sample " << s;
    }
  }
}

TEST(DecodeTiff, DecodesFromMemoryThroughTheGeneralDecoder) {
  const std::string path = testing::write_tiff("memory.tif", {5, 4, 3, 16, 1, 2, 1});
  auto bytes = [&] {
    auto file = ImageFile::open(path);
    // read_whole_file takes the descriptor of the opened stream and a 1 MiB ceiling.
    return *read_whole_file(fileno(file->stream()), 1 << 20);
  }();
  // decode_image gets no path, so it has to recognise TIFF from the bytes alone.
  auto image = decode_image(bytes);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->layout, PixelLayout::rgb16);
  // Index 3 is pixel 1's first sample: 3 × 257.
  EXPECT_EQ(image->u16()[3], 3 * 257);
}

Bytes bomb_tiff(std::uint32_t width, std::uint32_t height) {
  // Little-endian classic TIFF: one directory of 9 entries, then a single 16-byte strip.
  Bytes tiff{'I', 'I', 42, 0};
  append_u32le(tiff, 8);
  // 8 bytes of header, 2 of entry count, 9 entries of 12 bytes and a 4-byte next-directory offset:
  // the strip starts at byte 122.
  const std::uint32_t strip_at = 8 + 2 + 9 * 12 + 4;
  append_u16le(tiff, 9);
  // Every entry has count 1 and its value in the 4-byte field; little-endian order puts a SHORT
  // value in the field's low bytes.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    append_u16le(tiff, tag);
    append_u16le(tiff, type);
    append_u32le(tiff, 1);
    append_u32le(tiff, value);
  };
  entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
  entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, height);
  entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8);
  entry(TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE);
  entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
  entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, strip_at);
  entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
  // Rows per strip equal to the height claims one strip for the whole image, though only 16 bytes
  // follow.
  entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height);
  entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 16);
  // A next-directory offset of 0 ends the directory chain.
  append_u32le(tiff, 0);
  tiff.insert(tiff.end(), 16, 0);
  return tiff;
}

TEST(DecodeTiff, DecompressionBombIsRefusedBeforeItsPixelsAreAllocated) {
  // 100000 × 100000 is 10^10 one-byte grey pixels. The message must be decoded_size_limit_text for
  // that pixel count, from disk and from memory alike.
  auto image = decode_tiff_path(testing::write_temp_file("bomb.tif", bomb_tiff(100000, 100000)));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message, decoded_size_limit_text(100000ull * 100000));
  auto from_memory = decode_image(bomb_tiff(100000, 100000));
  ASSERT_FALSE(from_memory);
  EXPECT_EQ(from_memory.error().message, decoded_size_limit_text(100000ull * 100000));
}

TEST(DecodeTiff, DamagedFilesGiveLibtiffsText) {
  // The first-directory offset 0x7FFFFFFF points far past the end of this 8-byte buffer.
  auto image = decode_image(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  ASSERT_FALSE(image);
  EXPECT_FALSE(image.error().message.empty());
}

}  // namespace
}  // namespace tosvik
