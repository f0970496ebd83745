/*
 * Tests the AVIF encoder end to end: the quality-to-quantizer curve and its mapping onto libavif's
 * 0 to 63 scale, speed clamping, input refusals and error text, and the files themselves. The
 * files are decoded back with libavif, or read by exiftool and avifdec when those tools are
 * installed. Decoded images are checked for 10-bit full-range 4:4:4 BT.601 coding, alpha coded
 * independently of quality, discarded colour under full transparency, and EXIF carried without a
 * transform. The last test checks the data-parallel pool size rule.
 */
#include "codecs/avif_encoder.hpp"

#include <avif/avif.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codecs/encoder_test_pixels.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"
#include "metadata/isobmff.hpp"
#include "platform/processors.hpp"

namespace tosvik {
namespace {

using testing::concat;
using testing::exif_with_orientation;
using testing::photo_like_pixels;
using testing::run_command;
using testing::TempFile;
using testing::tool_available;

// Lets unique_ptr free a decoder with avifDecoderDestroy when the test drops it.
struct DecoderDeleter {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

// A decoder that has parsed the file and decoded its image.
Decoder decode(const Bytes& avif) {
  Decoder decoder(avifDecoderCreate());
  // Failures are recorded with EXPECT, so decode still returns the decoder and the calling test
  // goes on.
  EXPECT_EQ(avifDecoderSetIOMemory(decoder.get(), avif.data(), avif.size()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderParse(decoder.get()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderNextImage(decoder.get()), AVIF_RESULT_OK);
  return decoder;
}

Bytes alpha_plane(const avifImage& image) {
  Bytes plane;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.alphaPlane + y * image.alphaRowBytes;
    // Two bytes per sample: at depth 10, libavif keeps alpha in 16-bit samples, so each row
    // contributes width * 2 bytes from its alphaRowBytes stride.
    plane.insert(plane.end(), row, row + image.width * 2);
  }
  return plane;
}

Bytes decode_rgba8(const avifImage& image) {
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, &image);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  Bytes out(std::size_t{image.width} * image.height * 4);
  rgb.pixels = out.data();
  // Rows are tightly packed, and the 10-bit planes are converted down to 8 bits per channel so
  // they can be compared with the 8-bit input.
  rgb.rowBytes = image.width * 4;
  EXPECT_EQ(avifImageYUVToRGB(&image, &rgb), AVIF_RESULT_OK);
  return out;
}

TEST(AvifQuantizer, FollowsTheQualityCurve) {
  const struct {
    int quality;
    int quantizer;
    int libavif;
  } cases[] = {{100, 0, 0},   {99, 7, 2},    {82, 119, 29}, {81, 120, 30}, {80, 121, 30},
               {50, 159, 39}, {26, 190, 47}, {25, 191, 47}, {1, 252, 62}};
  // Each row gives a quality, the quantizer from avif_quantizer and its libavif value. Quality 100
  // maps to 0, and 80 maps to 121, the value avif_alpha_quantizer must equal.
  for (const auto& c : cases) {
    const auto quantizer = avif_quantizer(static_cast<std::uint8_t>(c.quality));
    EXPECT_EQ(quantizer, c.quantizer) << c.quality;
    EXPECT_EQ(libavif_quantizer(quantizer), c.libavif) << c.quality;
  }
  EXPECT_EQ(avif_quantizer(80), avif_alpha_quantizer);
  // Higher quality never gives a larger quantizer, checked over every neighbouring pair from 1 to
  // 100.
  for (int quality = 2; quality <= 100; ++quality) {
    EXPECT_LE(avif_quantizer(static_cast<std::uint8_t>(quality)),
              avif_quantizer(static_cast<std::uint8_t>(quality - 1)));
  }
}

TEST(AvifQuantizer, MapsOntoLibavifsScaleByRounding) {
  // Rounds q * 63 / 255: 2 gives 0.49 and so 0, 3 gives 0.74 and so 1, and 253 gives 62.5 and so
  // 63.
  const std::pair<int, int> cases[] = {{0, 0}, {2, 0}, {3, 1}, {121, 30}, {159, 39}, {252, 62}, {253, 63}, {255, 63}};
  for (const auto& [quantizer, expected] : cases) {
    EXPECT_EQ(libavif_quantizer(static_cast<std::uint8_t>(quantizer)), expected) << quantizer;
  }
}

TEST(AvifSpeed, ZeroIsOneAndAboveTenIsTen) {
  // 0 is raised to 1, anything above 10 is lowered to 10, and values in between pass unchanged.
  EXPECT_EQ(avif_speed(0), 1);
  EXPECT_EQ(avif_speed(1), 1);
  EXPECT_EQ(avif_speed(6), 6);
  EXPECT_EQ(avif_speed(10), 10);
  EXPECT_EQ(avif_speed(11), 10);
  EXPECT_EQ(avif_speed(200), 10);
}

TEST(AvifEncoder, RefusesBadQualityDimensionsAndBuffers) {
  const Bytes pixels = photo_like_pixels(4, 4, 3);
  EXPECT_EQ(encode_avif_from_slice(pixels, 4, 4, 0, 10, std::nullopt).error().message,
            "AVIF画質は1〜100にしてください");
  EXPECT_EQ(encode_avif(pixels, 4, 4, 101, 10, std::nullopt).error().message, "AVIF画質は1〜100にしてください");
  // Zero width with quality 0 still reports the quality message, so quality is checked before the
  // dimensions and the buffer.
  EXPECT_EQ(encode_avif({}, 0, 4, 0, 10, std::nullopt).error().message, "AVIF画質は1〜100にしてください");
  EXPECT_EQ(encode_avif({}, 0, 4, 50, 10, std::nullopt).error().message, "画像サイズが不正です");
  EXPECT_EQ(encode_avif({}, 4, 0, 50, 10, std::nullopt).error().message, "画像サイズが不正です");
  // 49 bytes are given where a 4 by 4 RGB image needs 48.
  EXPECT_EQ(encode_avif(Bytes(4 * 4 * 3 + 1), 4, 4, 50, 10, std::nullopt).error().message,
            "画像バッファの長さが不正です");
}

TEST(AvifEncoder, EncoderFailuresCarryAPrefixAndTheEncodersText) {
  // Wider than the AV1 encoder accepts.
  const auto avif = encode_avif(Bytes(70000 * 3, 9), 70000, 1, 50, 10, std::nullopt);
  ASSERT_FALSE(avif);
  // rfind at position 0 tests for the prefix, and the size check requires the encoder's own text
  // after it.
  EXPECT_EQ(avif.error().message.rfind("libavif encode failed: ", 0), 0u) << avif.error().message;
  EXPECT_GT(avif.error().message.size(), std::string("libavif encode failed: ").size());
}

TEST(AvifEncoder, RgbBecomesTenBitFullRangeBt601WithoutAlpha) {
  const Bytes pixels = photo_like_pixels(40, 30, 3);
  const auto avif = encode_avif_from_slice(pixels, 40, 30, 100, 10, std::nullopt);
  ASSERT_TRUE(avif) << avif.error().message;
  const Decoder decoder = decode(*avif);
  const avifImage& image = *decoder->image;
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.height, 30u);
  EXPECT_EQ(image.depth, 10u);
  EXPECT_EQ(image.yuvFormat, AVIF_PIXEL_FORMAT_YUV444);
  EXPECT_EQ(image.yuvRange, AVIF_RANGE_FULL);
  EXPECT_EQ(image.matrixCoefficients, AVIF_MATRIX_COEFFICIENTS_BT601);
  // Three channels give no alpha plane, and passing no EXIF gives no EXIF and no transform.
  EXPECT_EQ(image.alphaPlane, nullptr);
  EXPECT_EQ(image.exif.size, 0u);
  EXPECT_EQ(image.transformFlags, AVIF_TRANSFORM_NONE);
  // Quality 100 is nearly lossless.
  const Bytes rgba = decode_rgba8(image);
  int worst = 0;
  for (std::size_t i = 0, j = 0; i < pixels.size(); i += 3, j += 4) {
    // Takes the worst absolute difference over the three colour channels, skipping the fourth
    // channel of the decoded RGBA.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(pixels[i + c] - rgba[j + c]));
  }
  EXPECT_LE(worst, 3);
}

TEST(AvifEncoder, AlphaIsCodedAtTheFixedQuantizerWhateverTheQuality) {
  Bytes pixels = photo_like_pixels(32, 24, 4);
  // Makes an alpha pattern that varies from pixel to pixel, stepping 37 values at a time modulo
  // 256.
  for (std::size_t i = 0; i < 32 * 24; ++i) pixels[i * 4 + 3] = static_cast<std::uint8_t>((i * 37) % 256);
  const auto low = encode_avif_from_slice(pixels, 32, 24, 10, 10, std::nullopt);
  const auto high = encode_avif_from_slice(pixels, 32, 24, 95, 10, std::nullopt);
  ASSERT_TRUE(low && high);
  const Decoder a = decode(*low);
  const Decoder b = decode(*high);
  ASSERT_NE(a->image->alphaPlane, nullptr);
  ASSERT_NE(b->image->alphaPlane, nullptr);
  EXPECT_FALSE(a->image->alphaPremultiplied);
  // Identical alpha at qualities 10 and 95, together with different files, shows that only the
  // colour follows the quality.
  EXPECT_EQ(alpha_plane(*a->image), alpha_plane(*b->image));
  EXPECT_NE(*low, *high);
}

TEST(AvifEncoder, FullyTransparentPixelsLoseTheirColour) {
  Bytes pixels(16 * 16 * 4);
  for (std::size_t i = 0; i < 16 * 16; ++i) {
    // The left eight columns are transparent yellow and the right eight are opaque yellow.
    const bool transparent = (i % 16) < 8;
    pixels[i * 4 + 0] = 250;
    pixels[i * 4 + 1] = 240;
    pixels[i * 4 + 2] = 10;
    pixels[i * 4 + 3] = transparent ? 0 : 255;
  }
  const auto avif = encode_avif(pixels, 16, 16, 100, 10, std::nullopt);
  ASSERT_TRUE(avif);
  const Decoder decoder = decode(*avif);
  const Bytes rgba = decode_rgba8(*decoder->image);
  // Far from the hidden yellow on the transparent left, kept on the opaque right.
  EXPECT_LT(rgba[(4 * 16 + 2) * 4 + 0], 60);
  EXPECT_NEAR(rgba[(4 * 16 + 13) * 4 + 0], 250, 6);
  EXPECT_NEAR(rgba[(4 * 16 + 13) * 4 + 2], 10, 6);
}

TEST(AvifEncoder, SpeedOutsideOneToTenIsClamped) {
  const Bytes pixels = photo_like_pixels(24, 24, 3);
  // Byte-identical files show that 0 and 1, and likewise 200 and 10, reach the encoder as the same
  // speed.
  EXPECT_EQ(*encode_avif_from_slice(pixels, 24, 24, 60, 0, std::nullopt),
            *encode_avif_from_slice(pixels, 24, 24, 60, 1, std::nullopt));
  EXPECT_EQ(*encode_avif_from_slice(pixels, 24, 24, 60, 200, std::nullopt),
            *encode_avif_from_slice(pixels, 24, 24, 60, 10, std::nullopt));
}

TEST(AvifEncoder, ExifItemHoldsAZeroOffsetThenThePayloadAndNoTransform) {
  const Bytes exif = exif_with_orientation(6);  // carries Orientation 6; the pixels are already upright
  const auto avif = encode_avif(photo_like_pixels(8, 8, 3), 8, 8, 70, 10, ByteSpan(exif));
  ASSERT_TRUE(avif) << avif.error().message;
  // The item must be found, and its value must itself hold the payload. The payload begins with
  // four zero bytes, the offset to the TIFF header, followed by the EXIF bytes.
  const auto item = read_heif_exif_item(*avif);
  ASSERT_TRUE(item);
  ASSERT_TRUE(*item);
  EXPECT_EQ(**item, concat({Bytes(4, 0), exif}));
  // Orientation 6 in the EXIF adds no HEIF orientation operation and no decoder transform flag.
  EXPECT_EQ(read_heif_orientation_ops(*avif)->size(), 0u);
  const Decoder decoder = decode(*avif);
  EXPECT_EQ(decoder->image->transformFlags, AVIF_TRANSFORM_NONE);

  const auto without = encode_avif(photo_like_pixels(8, 8, 3), 8, 8, 70, 10, std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_FALSE(*read_heif_exif_item(*without));
  EXPECT_FALSE(*heif_has_metadata_item(*without, false));
}

TEST(AvifEncoder, ExifWithoutATiffHeaderIsRefusedByTheWriter) {
  const Bytes not_tiff{1, 2, 3, 4, 5};
  const auto avif = encode_avif(photo_like_pixels(8, 8, 3), 8, 8, 70, 10, ByteSpan(not_tiff));
  ASSERT_FALSE(avif);
  // The exact text is libavif's refusal, following the encoder's prefix.
  EXPECT_EQ(avif.error().message, "libavif encode failed: Invalid Exif payload");
}

// libavif refuses only payloads without a TIFF header before their last four bytes; the
// shortest valid EXIF (a header and an IFD0 with no field or one) is carried as it is.
TEST(AvifEncoder, ShortestValidExifIsCarried) {
  if (!tool_available("exiftool")) GTEST_SKIP() << "exiftool is missing";
  struct Case {
    const char* what;
    Bytes exif;
    const char* byte_order;
    bool orientation;
  };
  // Each payload is a byte-order mark, 42, an IFD0 offset of 8, an entry count and a zero next-IFD
  // offset. The third payload adds one SHORT entry: tag 0x0112 Orientation, count 1, value 1.
  const Case cases[] = {
      {"little-endian, no field", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "II", false},
      {"big-endian, no field", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}, "MM", false},
      {"big-endian, Orientation 1",
       {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
       "MM",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto avif = encode_avif(photo_like_pixels(8, 8, 3), 8, 8, 70, 10, ByteSpan(c.exif));
    ASSERT_TRUE(avif) << avif.error().message;
    const auto item = read_heif_exif_item(*avif);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(**item, concat({Bytes(4, 0), c.exif}));
    const TempFile file("short-exif.avif", *avif);
    // -s3 prints bare values and -n prints numbers, so the output is the byte order and then, when
    // present, the Orientation value, one per line.
    const auto read = run_command("exiftool -s3 -n -ExifByteOrder -Orientation '" + file.path() + "'");
    EXPECT_EQ(read.output, std::string(c.byte_order) + "\n" + (c.orientation ? "1\n" : ""));
  }
}

TEST(AvifEncoder, AvifdecDecodesTheFiles) {
  if (!tool_available("avifdec")) GTEST_SKIP() << "avifdec is missing";
  const Bytes exif = exif_with_orientation(6);
  for (std::uint32_t channels : {3u, 4u}) {
    Bytes pixels = photo_like_pixels(70, 9, channels);
    // With four channels, the first pixel becomes fully transparent.
    if (channels == 4) pixels[3] = 0;
    const auto avif = encode_avif(pixels, 70, 9, 50, 10, ByteSpan(exif));
    ASSERT_TRUE(avif) << avif.error().message;
    const TempFile file("out.avif", *avif);
    const auto info = run_command("avifdec --info '" + file.path() + "'");
    EXPECT_EQ(info.status, 0) << info.output;
    // Matrix Coeffs. 6 is the BT.601 code point, as the decoder test also checks.
    for (const char* line : {"Resolution     : 70x9", "Bit Depth      : 10", "Format         : YUV444",
                             "Range          : Full", "Matrix Coeffs. : 6", "Transformations: None"}) {
      EXPECT_NE(info.output.find(line), std::string::npos) << line << '\n' << info.output;
    }
    EXPECT_NE(info.output.find(channels == 4 ? "Alpha          : Not premultiplied" : "Alpha          : Absent"),
              std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Exif Metadata  : Present"), std::string::npos) << info.output;
  }
}

TEST(DataParallelPool, HasTwoToFourThreadsAndFourWhenTheCountIsUnknown) {
  // 0 means the processor count is unknown and gives 4; other counts are clamped to 2 through 4.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 4}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {16, 4}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(data_parallel_pool_size(processors), threads) << processors;
  // The form without an argument uses the logical processor count.
  EXPECT_EQ(data_parallel_pool_size(), data_parallel_pool_size(logical_processor_count()));
}

}  // namespace
}  // namespace tosvik
