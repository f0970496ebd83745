#include "codecs/png_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/decode_limits.hpp"
#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"

namespace tosvik {
namespace {

using test::png_with_image_data;
using test::unfiltered_scanlines;
using testing::encode_png;
using testing::PngFixture;

// Bytes that vary from one to the next without a short period.
Bytes patterned_scanline_bytes(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

TEST(DecodePng, EveryColourTypeAndDepthGivesItsLayout) {
  struct Case {
    const char* name;
    PngFixture fixture;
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
      {"palette with tRNS",
       {2, 1, 3, 8, {1, 0}, {10, 20, 30, 40, 50, 60}, Bytes{255, 7}},
       PixelLayout::rgba8,
       {40, 50, 60, 7}},
      {"grey key tRNS", {2, 1, 0, 8, {9, 7}, {}, Bytes{0, 9}}, PixelLayout::gray_alpha8, {9, 0}},
      {"rgb key tRNS", {1, 1, 2, 8, {1, 2, 3}, {}, Bytes{0, 1, 0, 2, 0, 3}}, PixelLayout::rgba8, {1, 2, 3, 0}},
      {"rgb 16 key tRNS",
       {1, 1, 2, 16, {0, 1, 0, 2, 0, 3}, {}, Bytes{0, 9, 0, 9, 0, 9}},
       PixelLayout::rgba16,
       {1, 2, 3, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_png(encode_png(c.fixture));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, c.fixture.width);
    EXPECT_EQ(image->height, c.fixture.height);
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->sample_count(), std::visit([](const auto& s) { return s.size(); }, image->samples));
    std::vector<unsigned> first;
    std::visit(
        [&](const auto& s) {
          for (unsigned i = 0; i < channel_count(image->layout); ++i) first.push_back(static_cast<unsigned>(s[i]));
        },
        image->samples);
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

// A PNG with 8-bit samples whose scanlines are given as stored, filter bytes included, and
// whose zlib stream is cut into IDAT chunks of at most `idat_size` bytes.
Bytes png_of_scanlines(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, const Bytes& stream,
                       std::size_t idat_size, std::vector<test::RawChunk> after_image_data = {}) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_u32be(ihdr, width);
  append_u32be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, color_type, 0, 0, 0});
  append_bytes(png, test::png_chunk("IHDR", ihdr));
  for (std::size_t at = 0; at < stream.size(); at += idat_size) {
    const std::size_t end = std::min(stream.size(), at + idat_size);
    append_bytes(png, test::png_chunk("IDAT", Bytes(stream.begin() + at, stream.begin() + end)));
  }
  for (const auto& chunk : after_image_data) append_bytes(png, test::png_chunk(chunk.type, chunk.data));
  append_bytes(png, test::png_chunk("IEND", {}));
  return png;
}

std::size_t channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 4: return 2;
    case 2: return 3;
    default: return 4;
  }
}

// Scanlines of arbitrary bytes: any bytes after a filter byte are a valid filtered row. Row y
// takes filter (y + first_filter) % 5, so each filter also meets the first row in some case.
Bytes arbitrary_scanlines(std::size_t row_size, std::uint32_t height, unsigned first_filter) {
  Bytes scanlines = patterned_scanline_bytes((row_size + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    scanlines[y * (row_size + 1)] = static_cast<std::uint8_t>((y + first_filter) % 5);
  }
  return scanlines;
}

void expect_same_image(const Result<PixelImage>& actual, const Result<PixelImage>& expected) {
  ASSERT_TRUE(expected) << expected.error().message;
  ASSERT_TRUE(actual) << actual.error().message;
  EXPECT_EQ(actual->width, expected->width);
  EXPECT_EQ(actual->height, expected->height);
  EXPECT_EQ(actual->layout, expected->layout);
  EXPECT_TRUE(actual->samples == expected->samples);
}

TEST(DecodePng, OwnScanlineDecodingMatchesTheGeneralDecoderForEveryFilterLayoutAndWidth) {
  for (std::uint8_t color_type : {0, 4, 2, 6}) {
    for (std::uint32_t width : {1u, 2u, 5u, 67u}) {
      for (unsigned first_filter = 0; first_filter < 5; ++first_filter) {
        SCOPED_TRACE(::testing::Message()
                     << "colour type " << int{color_type} << ", width " << width << ", first filter " << first_filter);
        const std::uint32_t height = 7;
        const Bytes stream =
            test::zlib_compress(arbitrary_scanlines(width * channels_of(color_type), height, first_filter));
        // Whole, and in pieces of a few bytes that must be joined first.
        for (std::size_t idat_size : {stream.size(), std::size_t{5}}) {
          const Bytes png = png_of_scanlines(width, height, color_type, stream, idat_size);
          const auto general = decode_png(png, PngDecodePath::general);
          expect_same_image(decode_png(png), general);
          expect_same_image(decode_png(Bytes(png)), general);
        }
      }
    }
  }
}

// Damaged image data and files of unusual shape: whatever the general decoder makes of each,
// the fastest path makes of it too, the same pixels or the same refusal.
TEST(DecodePng, DamagedOrUnusualFilesGetTheGeneralDecodersVerdict) {
  const std::uint32_t width = 3, height = 4;
  const std::size_t row_size = width * 3;
  const Bytes scanlines = arbitrary_scanlines(row_size, height, 0);
  const Bytes stream = test::zlib_compress(scanlines);
  auto png_of = [&](const Bytes& image_data, std::vector<test::RawChunk> after = {}) {
    return png_of_scanlines(width, height, 2, image_data, image_data.size(), std::move(after));
  };
  Bytes bad_filter = scanlines;
  bad_filter[2 * (row_size + 1)] = 5;
  Bytes bad_checksum = stream;
  bad_checksum.back() ^= 0x01;
  Bytes garbage_after_the_rows = test::zlib_compress(arbitrary_scanlines(row_size, height + 2, 0));
  garbage_after_the_rows.resize(garbage_after_the_rows.size() - 6);
  Bytes wrong_idat_crc = png_of(stream);
  wrong_idat_crc[8 + 25 + 8 + stream.size()] ^= 0x01;  // after the signature, IHDR and the IDAT data
  Bytes no_iend = png_of(stream);
  no_iend.resize(no_iend.size() - 12);
  struct Case {
    const char* name;
    Bytes png;
  } cases[] = {
      {"a filter byte above 4", png_of(test::zlib_compress(bad_filter))},
      {"a row missing", png_of(test::zlib_compress(Bytes(scanlines.begin(), scanlines.end() - row_size - 1)))},
      {"half a row missing", png_of(test::zlib_compress(Bytes(scanlines.begin(), scanlines.end() - 4)))},
      {"not deflate data", png_of(Bytes{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"a wrong checksum", png_of(bad_checksum)},
      // A reader that stops after the last row never reaches a checksum in a later chunk.
      {"a wrong checksum in a chunk of its own", png_of(Bytes(bad_checksum.begin(), bad_checksum.end() - 4),
                                                        {{"IDAT", Bytes(bad_checksum.end() - 4, bad_checksum.end())}})},
      // The step that brings the stray byte in also meets the bad checksum behind it.
      {"a short stream whose checksum fails right after a bad filter byte",
       [] {
         Bytes stream = test::zlib_compress({0, 0xa5, 0x4d, 0xca, 0x11, 0xc0, 0xa8});
         stream.back() ^= 0x01;
         return png_of_scanlines(5, 4, 0, stream, stream.size());
       }()},
      {"a bad filter byte before a cut",
       [&] {
         Bytes cut = test::zlib_compress(bad_filter);
         cut.resize(cut.size() - 6);
         return png_of(cut);
       }()},
      {"rows beyond the image", png_of(test::zlib_compress(arbitrary_scanlines(row_size, height + 1, 0)))},
      {"a cut stream beyond the image", png_of(garbage_after_the_rows)},
      // The first piece's last bits start a match that the second piece's rows need.
      {"output still owed when a piece is used up",
       png_of_scanlines(3, 3, 4, {0x78, 0x9c, 0x63, 0x90, 0x3f, 0x2d, 0x59, 0x28, 0xee, 0xc2,
                                  0x38, 0xe5, 0x9a, 0xa7, 0xcd, 0x7c, 0x26, 0x06, 0xbc, 0x18},
                        10)},
      {"an IDAT with a wrong CRC", wrong_idat_crc},
      {"IDAT chunks parted by another chunk",
       png_of(Bytes(stream.begin(), stream.begin() + 4),
              {{"tEXt", {'a', 0, 'b'}}, {"IDAT", Bytes(stream.begin() + 4, stream.end())}})},
      {"a critical chunk after the image data", png_of(stream, {{"PLTE", {1, 2, 3}}})},
      {"an ancillary chunk after the image data", png_of(stream, {{"tEXt", {'a', 0, 'b'}}})},
      {"no IEND", no_iend},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto general = decode_png(c.png, PngDecodePath::general);
    for (const auto& fastest : {decode_png(c.png), decode_png(Bytes(c.png))}) {
      ASSERT_EQ(bool(fastest), bool(general)) << (general ? fastest.error().message : general.error().message);
      if (general) {
        expect_same_image(fastest, general);
      } else {
        EXPECT_EQ(fastest.error().message, general.error().message);
      }
    }
  }
}

TEST(DecodePng, InterlacedImagesGiveThePixelsOfTheirPlainForm) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t depth, color_type;
  } cases[] = {{13, 11, 16, 6}, {9, 10, 8, 2}, {1, 1, 8, 0}, {3, 17, 16, 4}, {8, 8, 8, 6},
               {5, 1, 8, 4},    {2, 9, 16, 2}, {1, 6, 8, 6}, {33, 35, 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", depth " << int{c.depth} << ", colour type "
                                      << int{c.color_type});
    const std::size_t pixel_size = channels_of(c.color_type) * c.depth / 8;
    const Bytes pixels = patterned_scanline_bytes(std::size_t{c.width} * c.height * pixel_size);
    auto png_of = [&](bool interlaced) {
      return png_with_image_data(
          c.width, c.height, c.depth, c.color_type, interlaced,
          test::zlib_compress(unfiltered_scanlines(pixels, c.width, c.height, pixel_size, interlaced)));
    };
    expect_same_image(decode_png(png_of(true)), decode_png(png_of(false)));
  }
}

// The PNG with `chunk` put in front of its first chunk of type `before`.
Bytes with_chunk_before(Bytes png, std::string_view before, const Bytes& chunk) {
  std::size_t at = 8;
  while (std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4) != before) {
    at += 12 + *load_u32be(png, at);
  }
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  return png;
}

// An eXIf chunk without data, which libspng refuses a file for, holds nothing: wherever it
// stands, every way of decoding gives the pixels of the same file without it.
TEST(DecodePng, EmptyExifChunksChangeNothing) {
  struct Image {
    const char* name;
    std::uint8_t depth;
    bool interlaced;
  } images[] = {{"8-bit, inflated directly", 8, false}, {"16-bit", 16, false}, {"interlaced", 8, true}};
  const Bytes empty_exif = test::png_chunk("eXIf", {});
  for (const Image& image : images) {
    const std::uint32_t width = 9, height = 7;
    const Bytes pixels = patterned_scanline_bytes(std::size_t{width} * height * 3 * image.depth / 8);
    const Bytes plain = png_with_image_data(
        width, height, image.depth, 2, image.interlaced,
        test::zlib_compress(unfiltered_scanlines(pixels, width, height, 3 * image.depth / 8, image.interlaced)));
    const auto expected = decode_png(plain, PngDecodePath::general);
    const struct {
      const char* name;
      Bytes png;
    } placements[] = {
        {"before the image data", with_chunk_before(plain, "IDAT", empty_exif)},
        {"after the image data", with_chunk_before(plain, "IEND", empty_exif)},
        {"twice", with_chunk_before(with_chunk_before(plain, "IDAT", empty_exif), "IEND", empty_exif)},
    };
    for (const auto& placement : placements) {
      SCOPED_TRACE(::testing::Message() << image.name << ", " << placement.name);
      expect_same_image(decode_png(placement.png), expected);
      expect_same_image(decode_png(placement.png, PngDecodePath::general), expected);
      expect_same_image(decode_png(Bytes(placement.png)), expected);
    }
  }
}

// The most this process held in memory since `reset_peak_memory`.
std::uint64_t peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool reset_peak_memory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A header that declares a large picture in front of a few rows of image data: the buffer is
// asked for the whole picture, but only the rows the stream brings may cost memory, and the
// decode stops where the stream does. An interlaced stream that holds only the first pass
// reaches every eighth row.
TEST(DecodePng, AShortStreamCostsOnlyTheRowsItHolds) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t depth, color_type;
    bool interlaced;
  } cases[] = {
      {"8000 x 8000 RGBA, 16 bits", 8000, 8000, 16, 6, false},
      {"8000 x 8000 RGBA, 8 bits", 8000, 8000, 8, 6, false},
      // Its pixels just fit the limit, its scanlines with their filter bytes are twice that.
      {"1 x 536870912 grey", 1, 536'870'912, 8, 0, false},
      {"8000 x 8000 RGBA, 16 bits, interlaced, the first pass", 8000, 8000, 16, 6, true},
      {"8000 x 8000 RGB, 8 bits, interlaced, the first pass", 8000, 8000, 8, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t pixel_size = channels_of(c.color_type) * c.depth / 8;
    const std::size_t scanline_size = (c.interlaced ? (c.width + 7) / 8 : c.width) * pixel_size + 1;
    const std::size_t scanlines = c.interlaced ? (c.height + 7) / 8 : 4;
    const Bytes png = png_with_image_data(c.width, c.height, c.depth, c.color_type, c.interlaced,
                                          test::zlib_compress(Bytes(scanlines * scanline_size, 0)));
    ASSERT_TRUE(reset_peak_memory());
    const std::uint64_t before = peak_memory_bytes();
    for (const auto& image : {decode_png(png), decode_png(Bytes(png))}) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message, "IDAT stream too short");
    }
    EXPECT_LT(peak_memory_bytes() - before, 128u << 20);
  }
}

}  // namespace
}  // namespace tosvik
