/*
 * Checks the PNG encoder from outside: each test encodes pixels, then reads the result back
 * through libspng, through zlib inflation of the joined IDAT data, or by walking the raw chunk
 * layout, and runs pngcheck when it is installed. `chunks_of` splits a file into typed chunks, and
 * `scanlines_of` and `decode_pixels` build on it or on libspng to recover filtered rows and
 * decoded pixels. The pixel generators make inputs where a known filter must win each row, or
 * where deflate levels give different sizes.
 */
#include "codecs/png_encoder.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codecs/encoder_test_pixels.hpp"
#include "codecs/png_header.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::patterned_bytes;
using testing::photo_like_pixels;
using testing::run_command;
using testing::TempFile;
using testing::tool_available;

// Passed as the limit argument to both `open_png_decoder` and `read_png_header`; 1 << 24 is 16
// MiB.
constexpr std::size_t chunk_limit = 1 << 24;

struct Chunk {
  std::string type;
  Bytes data;
};

// Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence the
// step of 12 + length. The CRC is skipped, not checked, and the walk starts past the 8-byte
// signature.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  std::size_t offset = 8;
  while (offset + 12 <= png.size()) {
    const std::uint32_t length = *load_u32be(png, offset);
    chunks.push_back({std::string(png.begin() + offset + 4, png.begin() + offset + 8),
                      Bytes(png.begin() + offset + 8, png.begin() + offset + 8 + length)});
    offset += 12 + length;
  }
  return chunks;
}

// The filtered scanlines of the file: its IDAT chunks joined and inflated.
Bytes scanlines_of(const Bytes& png, std::size_t size) {
  Bytes stream;
  for (const Chunk& chunk : chunks_of(png)) {
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  // `size` must be the exact inflated size: a smaller buffer makes `uncompress` fail, and a larger
  // one leaves `length` short, so both expectations below pin it.
  Bytes out(size);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(length, size);
  return out;
}

// Rows of noise, each odd row built so that one filter wins it: a zero row, a copy of the row
// above, a flat row, a row the average foretells exactly, and a row flat on its left half
// under a flat half and a copy of the noise above on its right half, which only the Paeth
// predictor follows on both sides.
Bytes rows_made_for_each_filter(std::uint32_t width, std::uint32_t channels) {
  const std::size_t row_size = std::size_t{width} * channels;
  Bytes image = patterned_bytes(row_size * 10, 7);
  const auto at = [&](std::size_t y, std::size_t i) -> std::uint8_t& { return image[y * row_size + i]; };
  for (std::size_t i = 0; i < row_size; ++i) {
    // The first pixel's left neighbour counts as 0, as in PNG filtering.
    const auto left = [&](std::size_t y) { return i >= channels ? at(y, i - channels) : 0; };
    at(1, i) = 0;
    at(3, i) = at(2, i);
    at(5, i) = 77;
    // The average filter predicts floor((left + above) / 2), so this row filters to all zeros
    // under filter 3.
    at(7, i) = static_cast<std::uint8_t>((left(7) + at(6, i)) >> 1);
    const bool left_half = i < row_size / 2;
    if (left_half) at(8, i) = 200;
    // On the left half Paeth sees left 10, above 200 and upper-left 200, so its estimate 10 + 200
    // - 200 = 10 picks left; on the right half the row copies above, so it picks above.
    at(9, i) = left_half ? 10 : at(8, i);
  }
  return image;
}

// Smooth waves under a little noise, the way photographs look to deflate once filtered. On
// noise-dominated pixels the deflate levels need not order: the fastest level's shorter
// matches can even win there.
Bytes smooth_photo_pixels(std::uint32_t width, std::uint32_t height) {
  Bytes out(std::size_t{width} * height * 3);
  const Bytes noise = patterned_bytes(out.size(), 5);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c, ++i) {
        const double wave = (std::sin(x / 7.0 + c) + std::cos(y / 5.0)) * 50 + 128;
        // sin + cos lies in [-2, 2], so the wave spans 28 to 228 and adding at most 5 of noise
        // stays within 0 to 255.
        out[i] = static_cast<std::uint8_t>(std::lround(wave) + noise[i] % 6);
      }
    }
  }
  return out;
}

// The pixels libspng decodes, in the file's own layout.
Bytes decode_pixels(const Bytes& png) {
  auto ctx = open_png_decoder(png, chunk_limit);
  size_t size = 0;
  // `SPNG_FMT_PNG` keeps the file's own channel count and depth, so the result compares byte for
  // byte with the encoder's input.
  spng_decoded_image_size(ctx->get(), SPNG_FMT_PNG, &size);
  Bytes out(size);
  EXPECT_EQ(spng_decode_image(ctx->get(), out.data(), out.size(), SPNG_FMT_PNG, 0), 0);
  return out;
}

TEST(PngEncoder, RefusesBadDimensionsAndBuffers) {
  EXPECT_EQ(encode_png({}, 0, 3, 5, std::nullopt).error().message, "画像サイズが不正です");
  EXPECT_EQ(encode_png({}, 3, 0, 5, std::nullopt).error().message, "画像サイズが不正です");
  // 26 bytes fits neither 3 x 3 x 3 nor 3 x 3 x 4, and 45 bytes would be 5 channels, which the
  // encoder refuses.
  EXPECT_EQ(encode_png(Bytes(3 * 3 * 3 - 1), 3, 3, 5, std::nullopt).error().message, "画像バッファの長さが不正です");
  EXPECT_EQ(encode_png(Bytes(3 * 3 * 5), 3, 3, 5, std::nullopt).error().message, "画像バッファの長さが不正です");
}

TEST(PngEncoder, WritesRgbAsColourType2AndRgbaAsColourType6EvenWhenOpaque) {
  for (std::uint32_t channels : {3u, 4u}) {
    const Bytes pixels = photo_like_pixels(13, 7, channels);
    const auto png = encode_png(pixels, 13, 7, 5, std::nullopt);
    ASSERT_TRUE(png) << png.error().message;
    const auto header = read_png_header(*png, chunk_limit);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 13u);
    EXPECT_EQ(header->height, 7u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->color_type, channels == 3 ? 2 : 6);
    EXPECT_FALSE(header->icc_profile);
    EXPECT_EQ(decode_pixels(*png), pixels);
  }
}

TEST(PngEncoder, EveryPresetDecodesToTheSamePixelsAndOnlyZeroAndNineLeaveTheDefault) {
  const Bytes pixels = smooth_photo_pixels(96, 64);
  const auto fast = encode_png(pixels, 96, 64, 0, std::nullopt);
  const auto standard = encode_png(pixels, 96, 64, 5, std::nullopt);
  const auto best = encode_png(pixels, 96, 64, 9, std::nullopt);
  ASSERT_TRUE(fast && standard && best);
  // Levels other than 0 and 9, even out-of-range ones like 10 and 255, must give files byte for
  // byte identical to level 5.
  for (std::uint8_t other : {1, 6, 8, 10, 255}) EXPECT_EQ(*encode_png(pixels, 96, 64, other, std::nullopt), *standard);
  EXPECT_NE(*fast, *standard);
  EXPECT_NE(*best, *standard);
  // Size ordering holds here only because the waves dominate the noise in `smooth_photo_pixels`.
  EXPECT_LE(best->size(), standard->size());
  EXPECT_LE(standard->size(), fast->size());
  for (const Bytes* png : {&*fast, &*standard, &*best}) EXPECT_EQ(decode_pixels(*png), pixels);
}

TEST(PngEncoder, PicksPerRowTheFilterWithTheSmallestSignedSum) {
  for (std::uint32_t channels : {3u, 4u}) {
    const Bytes pixels = rows_made_for_each_filter(40, channels);
    const auto png = encode_png(pixels, 40, 10, 5, std::nullopt);
    ASSERT_TRUE(png) << png.error().message;
    const std::size_t scanline = 40 * channels + 1;
    const Bytes scanlines = scanlines_of(*png, scanline * 10);
    // Row 1 is all zeros, so None (0) already sums to zero. Row 3 copies the row above, so Up (2)
    // wins. Row 5 is flat, so Sub (1) wins. Row 7 was built for Average (3), and row 9 for Paeth
    // (4).
    const std::array<std::pair<std::size_t, int>, 5> expected = {{{1, 0}, {3, 2}, {5, 1}, {7, 3}, {9, 4}}};
    for (const auto& [row, filter] : expected) EXPECT_EQ(scanlines[row * scanline], filter) << "row " << row;
    EXPECT_EQ(decode_pixels(*png), pixels);
  }
}

TEST(PngEncoder, NarrowAndShortImagesDecodeToTheSamePixels) {
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> sizes = {{{1, 1}, {1, 9}, {9, 1}, {2, 3}}};
  for (const auto& [width, height] : sizes) {
    for (std::uint32_t channels : {3u, 4u}) {
      const Bytes pixels = patterned_bytes(std::size_t{width} * height * channels, width + height);
      const auto png = encode_png(pixels, width, height, 0, std::nullopt);
      ASSERT_TRUE(png) << png.error().message;
      EXPECT_EQ(decode_pixels(*png), pixels) << width << "x" << height << "x" << channels;
    }
  }
}

TEST(PngEncoder, SplitsLargeImageDataIntoChunksOfOneMebibyte) {
  // Noise does not compress, so the stream is larger than one chunk.
  const Bytes pixels = patterned_bytes(640 * 600 * 3, 3);
  const auto png = encode_png(pixels, 640, 600, 0, std::nullopt);
  ASSERT_TRUE(png) << png.error().message;
  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[1].data.size(), std::size_t{1} << 20);
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_GT(chunks[2].data.size(), 0u);
  EXPECT_EQ(chunks[3].type, "IEND");
  EXPECT_EQ(decode_pixels(*png), pixels);
  // Without pngcheck the test returns early instead of skipping, so the chunk checks above still
  // count.
  if (!tool_available("pngcheck")) return;
  const TempFile file("split.png", *png);
  const auto check = run_command("pngcheck -v '" + file.path() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(PngEncoder, WritesTheProfileAsAnIccpChunkNamedUnderscoreBeforeTheImageData) {
  const Bytes profile = patterned_bytes(301);
  const auto png = encode_png(photo_like_pixels(5, 4, 4), 5, 4, 9, ByteSpan(profile));
  ASSERT_TRUE(png) << png.error().message;
  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "iCCP");
  EXPECT_EQ(chunks[2].type, "IDAT");
  EXPECT_EQ(chunks[3].type, "IEND");
  const Bytes& iccp = chunks[1].data;
  ASSERT_GT(iccp.size(), 3u);
  // iCCP data is the profile name, its NUL terminator, a compression method byte (0 for zlib),
  // then the zlib stream from byte 3 on.
  EXPECT_EQ(iccp[0], '_');
  EXPECT_EQ(iccp[1], 0);  // end of the name
  EXPECT_EQ(iccp[2], 0);  // zlib
  Bytes inflated(profile.size());
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, iccp.data() + 3, iccp.size() - 3), Z_OK);
  EXPECT_EQ(size, profile.size());
  EXPECT_EQ(inflated, profile);
  // The header reader must also inflate the chunk back to the same profile.
  EXPECT_EQ(read_png_header(*png, chunk_limit)->icc_profile, profile);
}

TEST(PngEncoder, EncoderFailuresCarryItsOwnText) {
  const Bytes empty_profile;
  // An empty profile is passed on to the encoder, and its own error text comes back as the message
  // unchanged.
  const auto png = encode_png(photo_like_pixels(2, 2, 3), 2, 2, 5, ByteSpan(empty_profile));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().message, "invalid chunk length");
}

TEST(PngEncoder, PngcheckAcceptsTheFiles) {
  if (!tool_available("pngcheck")) GTEST_SKIP() << "pngcheck is missing";
  const Bytes profile = patterned_bytes(64);
  for (std::uint32_t channels : {3u, 4u}) {
    const auto png = encode_png(photo_like_pixels(31, 9, channels), 31, 9, 0, ByteSpan(profile));
    ASSERT_TRUE(png);
    const TempFile file("out.png", *png);
    const auto check = run_command("pngcheck -v '" + file.path() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    // pngcheck reports colour type 2 as 24-bit RGB and colour type 6 as 32-bit RGB+alpha, matching
    // the channel count passed in.
    EXPECT_NE(check.output.find(channels == 3 ? "31 x 9 image, 24-bit RGB" : "31 x 9 image, 32-bit RGB+alpha"),
              std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("profile name = _"), std::string::npos) << check.output;
  }
}

}  // namespace
}  // namespace tosvik
