/*
 * Covers the entry points that work across formats: decode_image and decode_webp on WebP data, and
 * how detect_image_format chooses between magic bytes and the file name's extension. It also
 * covers dimensions_from_head and read_image_dimensions, which read sizes from headers, the
 * decode_image messages for formats that are recognised but not decoded from memory, and
 * decode_avif_pixels at several bit depths and on corrupt input. Inputs come from the fixture
 * encoders and from small hand-built byte strings.
 */
#include <gtest/gtest.h>

#include <avif/avif.h>

#include "codecs/avif_decoder.hpp"
#include "codecs/image_decoder.hpp"
#include "codecs/webp_decoder.hpp"
#include "common/box_builder.hpp"
#include "common/image_fixtures.hpp"
#include "imaging/image_format.hpp"

namespace tosvik {
namespace {

TEST(DecodeWebp, AlphaDecidesBetweenRgbAndRgba) {
  auto rgb = decode_image(testing::encode_webp(20, 10, false));
  ASSERT_TRUE(rgb) << rgb.error().message;
  EXPECT_EQ(rgb->layout, PixelLayout::rgb8);
  EXPECT_EQ(rgb->width, 20u);
  EXPECT_EQ(rgb->height, 10u);
  EXPECT_EQ(testing::quadrant_colors(*rgb), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  // The alpha fixture gives its first pixel alpha 128, read here as the fourth byte.
  auto rgba = decode_webp(testing::encode_webp(20, 10, true));
  ASSERT_TRUE(rgba) << rgba.error().message;
  EXPECT_EQ(rgba->layout, PixelLayout::rgba8);
  EXPECT_EQ(rgba->u8()[3], 128);
  Bytes damaged = testing::encode_webp(20, 10, false);
  // 20 bytes end just after the RIFF header and the first chunk's type and size, with none of the
  // bitstream.
  damaged.resize(20);
  auto failed = decode_webp(damaged);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "WebP decoding failed: not enough data");
}

TEST(ImageFormat, SignatureFirstThenExtension) {
  const Bytes png = testing::encode_png({1, 1, 0, 8, {0}, {}, {}});
  const Bytes jpeg = testing::encode_jpeg(8, 8);
  const Bytes webp = testing::encode_webp(4, 4, false);
  const Bytes avif = testing::encode_avif(testing::quadrant_image(8, 8), {});
  // Each file is named with another format's extension, so a correct result shows the signature
  // won.
  EXPECT_EQ(detect_image_format(png, "a.jpg"), ImageFormat::png);
  EXPECT_EQ(detect_image_format(jpeg, "a.png"), ImageFormat::jpeg);
  EXPECT_EQ(detect_image_format(webp, "a"), ImageFormat::webp);
  EXPECT_EQ(detect_image_format(avif, "a.heic"), ImageFormat::avif);
  // Both TIFF byte orders: II with 42 little-endian and MM with 42 big-endian.
  EXPECT_EQ(detect_image_format(Bytes{'I', 'I', 42, 0}, "x"), ImageFormat::tiff);
  EXPECT_EQ(detect_image_format(Bytes{'M', 'M', 0, 42}, "x"), ImageFormat::tiff);
  EXPECT_EQ(detect_image_format(Bytes{'G', 'I', 'F', '8', '9', 'a'}, "x.png"), ImageFormat::gif);
  EXPECT_EQ(detect_image_format(testing::encode_bmp(testing::quadrant_image(2, 2)), "x"), ImageFormat::bmp);
  // Two letters are no BMP: its info header's size must be one that BMP files have.
  EXPECT_EQ(detect_image_format(Bytes{'B', 'M', 0, 0}, "x"), std::nullopt);
  Bytes odd_header = testing::encode_bmp(testing::quadrant_image(2, 2));
  // Byte 14 is the low byte of the info header size, just after the 14-byte file header; 41
  // matches no accepted size.
  odd_header[14] = 41;
  EXPECT_EQ(detect_image_format(odd_header, "x"), std::nullopt);
  // Data with no known signature falls back to the extension, compared without regard to case;
  // heic maps to heif.
  EXPECT_EQ(detect_image_format(Bytes{'x'}, "photo.JPEG"), ImageFormat::jpeg);
  EXPECT_EQ(detect_image_format(Bytes{'x'}, "photo.Tif"), ImageFormat::tiff);
  EXPECT_EQ(detect_image_format(Bytes{'x'}, "photo.heic"), ImageFormat::heif);
  // A name that is only a dot and an extension yields no format, and so does a name with no
  // extension.
  EXPECT_EQ(detect_image_format(Bytes{'x'}, ".jpg"), std::nullopt);
  EXPECT_EQ(detect_image_format(Bytes{}, "noext"), std::nullopt);
}

TEST(ImageFormat, HeaderSizesOfPngGifBmpAndEveryWebpKind) {
  const Bytes png = testing::encode_png({7, 5, 0, 8, Bytes(35, 0), {}, {}});
  EXPECT_EQ(dimensions_from_head(png, ImageFormat::png), (ImageDimensions{7, 5}));
  EXPECT_EQ(dimensions_from_head(testing::encode_webp(21, 11, false), ImageFormat::webp), (ImageDimensions{21, 11}));
  EXPECT_EQ(dimensions_from_head(testing::encode_webp(21, 11, true), ImageFormat::webp), (ImageDimensions{21, 11}));
  // The first 20 bytes of a PNG hold the 8-byte signature, the IHDR length and type, and the
  // width, but not the height at bytes 20 to 23.
  EXPECT_EQ(dimensions_from_head(ByteSpan(png).first(20), ImageFormat::png), std::nullopt);
  // A format that does not match the data yields nullopt rather than a size read from the wrong
  // layout.
  EXPECT_EQ(dimensions_from_head(png, ImageFormat::jpeg), std::nullopt);
  // A width of 300 needs the high byte of GIF's 16-bit little-endian width field.
  EXPECT_EQ(dimensions_from_head(testing::quadrant_gif(300, 2), ImageFormat::gif), (ImageDimensions{300, 2}));
  Bytes bmp = testing::encode_bmp(testing::quadrant_image(5, 3));
  EXPECT_EQ(dimensions_from_head(bmp, ImageFormat::bmp), (ImageDimensions{5, 3}));
  // Rows stored top first: the height is negative.
  std::fill_n(bmp.begin() + 22, 4, 0xFF);
  // Height sits at byte 22 as a signed little-endian 32-bit value; FD FF FF FF is −3, which must
  // be reported as 3.
  bmp[22] = 0xFD;
  EXPECT_EQ(dimensions_from_head(bmp, ImageFormat::bmp), (ImageDimensions{5, 3}));
}

TEST(ReadImageDimensions, ReadsOnlyTheHeaderOfAFile) {
  testing::TiffFixture fixture;
  fixture.width = 300;
  fixture.height = 2;
  const std::string tiff = testing::write_tiff("dims.tif", fixture);
  auto file = ImageFile::open(tiff);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_image_dimensions(*file, ImageFormat::tiff), (ImageDimensions{300, 2}));
  auto png =
      ImageFile::open(testing::write_temp_file("dims.png", testing::encode_png({9, 2, 0, 8, Bytes(18, 0), {}, {}})));
  ASSERT_TRUE(png);
  EXPECT_EQ(read_image_dimensions(*png, ImageFormat::png), (ImageDimensions{9, 2}));
  // Asking for TIFF on a PNG file yields no dimensions rather than a wrong size.
  EXPECT_EQ(read_image_dimensions(*png, ImageFormat::tiff), std::nullopt);
  auto missing = ImageFile::open(testing::temp_dir() + "/none.png");
  ASSERT_FALSE(missing);
  // The message carries the operating system's text and error number 2 for a missing file.
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(DecodeImage, RecognisedFormatsItDoesNotDecodeAreNamed) {
  // An ftyp box whose major brand is the given name, with minor version 0.
  const auto brand = [](const std::string& name) { return test::box("ftyp", {test::text_bytes(name), test::u32(0)}); };
  const std::pair<Bytes, std::string> cases[] = {
      {brand("avif"), "Decoding AVIF images from memory is not supported"},
      {brand("heic"), "Decoding HEIF images from memory is not supported"},
      {Bytes{'B', 'M', 0, 0, 0, 0}, "The image format could not be determined"},
  };
  // Recognised brands get a message naming the format; the six-byte BM stub is not recognised at
  // all.
  for (const auto& [data, message] : cases) {
    auto image = decode_image(data);
    ASSERT_FALSE(image) << message;
    EXPECT_EQ(image.error().message, message);
  }
}

TEST(DecodeAvifPixels, GivesEightBitRgbaWithOpaqueAlphaFromEveryDepth) {
  const PixelImage source = testing::quadrant_image(16, 12);
  for (std::uint32_t depth : {8u, 10u, 12u}) {
    SCOPED_TRACE(depth);
    testing::AvifFixture fixture;
    fixture.depth = depth;
    // Only the 8-bit file is coded losslessly; the 10- and 12-bit files are lossy, and their
    // quadrant colours are still expected to match.
    fixture.lossless = depth == 8;
    auto image = decode_avif_pixels(testing::encode_avif(source, fixture));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, PixelLayout::rgba8);
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 12u);
    // Without an alpha plane every pixel's alpha must come out as 255.
    for (std::size_t p = 0; p < 16 * 12; ++p) ASSERT_EQ(image->u8()[p * 4 + 3], 255);
    EXPECT_EQ(testing::quadrant_colors(*image), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  }
  testing::AvifFixture alpha;
  alpha.alpha = true;
  auto with_alpha = decode_avif_pixels(testing::encode_avif(source, alpha));
  ASSERT_TRUE(with_alpha) << with_alpha.error().message;
  // With an alpha plane, the fixture's alpha of 200 on the first pixel is kept.
  EXPECT_EQ(with_alpha->u8()[3], 200);
}

TEST(DecodeAvifPixels, CorruptDataGivesLibavifsResultCode) {
  Bytes avif = testing::encode_avif(testing::quadrant_image(16, 12), {});
  // Halving the file cuts into the coded data; only the message prefix is fixed.
  avif.resize(avif.size() / 2);
  auto image = decode_avif_pixels(avif);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message.rfind("AVIF decode: libavif error: ", 0), 0u) << image.error().message;
  auto garbage = decode_avif_pixels(Bytes(40, 7));
  ASSERT_FALSE(garbage);
  // Forty bytes of 7 have no box structure, so the message ends with libavif's numeric
  // parse-failure code.
  EXPECT_EQ(garbage.error().message, "AVIF decode: libavif error: " + std::to_string(AVIF_RESULT_BMFF_PARSE_FAILED));
}

}  // namespace
}  // namespace tosvik
