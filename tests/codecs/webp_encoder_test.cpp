/*
 * Checks the WebP encoder in two stages. encode_webp and encode_webp_from_slice turn RGB or RGBA
 * pixels into bare image chunks (VP8, VP8L, or ALPH before VP8). write_webp_file wraps them in a
 * RIFF file, which must be byte for byte what libwebp writes when there is no metadata. Further
 * checks cover size and quality rules, lossless round trips, acceptance by outside tools with and
 * without an ICC profile, the error-name table and the memory writer callback.
 */
#include "codecs/webp_encoder.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/encoder_test_pixels.hpp"
#include "codecs/webp_encoder_testing.hpp"
#include "common/image_bytes.hpp"
#include "common/test_support.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {

namespace {

using testing::patterned_bytes;
using testing::photo_like_pixels;
using testing::run_command;
using testing::TempFile;
using testing::tool_available;

// The types of the chunks from `offset` on.
std::vector<std::string> chunk_types(const Bytes& chunks, std::size_t offset = 0) {
  std::vector<std::string> types;
  // Each chunk header is a 4-byte type and a 4-byte little-endian size, with the payload padded to
  // even length. A size of 5 advances 8 + 5 + 1 = 14. The walk stops when fewer than 8 bytes
  // remain.
  while (offset + 8 <= chunks.size()) {
    types.emplace_back(chunks.begin() + offset, chunks.begin() + offset + 4);
    const std::uint32_t size = *load_u32le(chunks, offset + 4);
    offset += 8 + size + size % 2;
  }
  return types;
}

// Takes the pixels by value and returns a copy with one pixel's alpha byte set.
Bytes with_alpha_at(Bytes rgba, std::size_t pixel, std::uint8_t alpha) {
  rgba[pixel * 4 + 3] = alpha;
  return rgba;
}

TEST(WebpEncoder, RefusesDimensionsAboveTheLimitBeforeLookingAtThePixels) {
  for (bool lossless : {false, true}) {
    // A dimension over 16383 is refused even with an empty buffer, so the size limit is checked
    // before the buffer. A zero width with height 16384 still gets the limit message, so the upper
    // limit comes before the zero check.
    EXPECT_EQ(encode_webp_from_slice({}, 16384, 1, 80, lossless).error().message, "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 1, 16384, 80, lossless).error().message, "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 0, 16384, 80, lossless).error().message, "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 0, 5, 80, lossless).error().message, "画像サイズが不正です");
    EXPECT_EQ(encode_webp({}, 5, 0, 80, lossless).error().message, "画像サイズが不正です");
    // 77 bytes match neither 75 (5×5 RGB) nor 100 (5×5 RGBA).
    EXPECT_EQ(encode_webp(Bytes(5 * 5 * 3 + 2), 5, 5, 80, lossless).error().message, "画像バッファの長さが不正です");
  }
}

TEST(WebpEncoder, AcceptsTheLargestDimensionOnEitherSide) {
  for (bool lossless : {false, true}) {
    // 16383 is accepted as width and as height.
    EXPECT_TRUE(encode_webp(Bytes(16383 * 2 * 3, 90), 16383, 2, 50, lossless));
    EXPECT_TRUE(encode_webp(Bytes(16383 * 2 * 3, 90), 2, 16383, 50, lossless));
  }
}

// The file libwebp itself writes with the encoder's settings.
Bytes libwebp_file(const Bytes& pixels, int width, int height, bool lossless) {
  // These settings must stay in step with the encoder's own, because the test below compares whole
  // files: lossless with alpha_compression 0, or lossy at quality 80, method 4, with sharp YUV.
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  if (lossless) {
    config.lossless = 1;
    config.alpha_compression = 0;
  } else {
    config.quality = 80;
    config.method = 4;
    config.use_sharp_yuv = 1;
  }
  WebPPicture picture;
  EXPECT_TRUE(WebPPictureInit(&picture));
  picture.use_argb = lossless ? 1 : 0;
  picture.width = width;
  picture.height = height;
  // A buffer of exactly 4 bytes per pixel is imported as RGBA, any other as RGB.
  const bool rgba = pixels.size() == static_cast<std::size_t>(width * height * 4);
  EXPECT_TRUE(rgba ? WebPPictureImportRGBA(&picture, pixels.data(), width * 4)
                   : WebPPictureImportRGB(&picture, pixels.data(), width * 3));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  // Copies the output before WebPMemoryWriterClear releases the writer's memory.
  Bytes file(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return file;
}

// An RGB buffer never counts as transparent; an RGBA buffer does as soon as one alpha byte is
// below 255.
bool has_transparency(const Bytes& pixels, std::size_t pixel_count) {
  if (pixels.size() != pixel_count * 4) return false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 255) return true;
  }
  return false;
}

TEST(WebpEncoder, ReturnsTheImageWithoutTheFileAroundIt) {
  const Bytes rgb = photo_like_pixels(24, 16, 3);
  const Bytes rgba = with_alpha_at(photo_like_pixels(24, 16, 4), 5, 0);
  // Only the image chunks come back, with no RIFF header; lossy output with transparency puts ALPH
  // before VP8.
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgb, 24, 16, 80, false)), std::vector<std::string>{"VP8 "});
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgb, 24, 16, 80, true)), std::vector<std::string>{"VP8L"});
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgba, 24, 16, 80, false)), (std::vector<std::string>{"ALPH", "VP8 "}));
}

TEST(WebpEncoder, WithoutMetadataTheFileIsWhatLibwebpWrites) {
  const Bytes rgb = photo_like_pixels(24, 16, 3);
  const Bytes rgba = with_alpha_at(photo_like_pixels(24, 16, 4), 5, 0);
  const Bytes opaque_rgba = photo_like_pixels(24, 16, 4);
  const Bytes empty;
  for (bool lossless : {false, true}) {
    for (const Bytes* pixels : {&rgb, &rgba, &opaque_rgba}) {
      auto image = encode_webp_from_slice(*pixels, 24, 16, 80, lossless);
      ASSERT_TRUE(image);
      // Fully opaque RGBA is written with alpha false, and the result must still equal libwebp's
      // file for the same pixels.
      const bool alpha = has_transparency(*pixels, 24 * 16);
      const auto file = write_webp_file(*image, 24, 16, alpha, {});
      ASSERT_TRUE(file);
      EXPECT_EQ(*file, libwebp_file(*pixels, 24, 16, lossless)) << lossless;
      // An empty ICC span must give the same file as no profile.
      EXPECT_EQ(*write_webp_file(*image, 24, 16, alpha, {.icc_profile = ByteSpan(empty)}), *file);
    }
  }
  // Offset 12 skips "RIFF", the size and "WEBP"; with alpha the file must start with VP8X.
  EXPECT_EQ(chunk_types(*write_webp_file(*encode_webp_from_slice(rgba, 24, 16, 80, false), 24, 16, true, {}), 12),
            (std::vector<std::string>{"VP8X", "ALPH", "VP8 "}));
}

TEST(WebpEncoder, LossyQualityAbove100IsAnInvalidConfigurationAndZeroIsValid) {
  const Bytes rgb = photo_like_pixels(8, 8, 3);
  // Quality 101 is rejected by WebPEncode itself; error code 4 is
  // VP8_ENC_ERROR_INVALID_CONFIGURATION in libwebp's enum.
  EXPECT_EQ(encode_webp_from_slice(rgb, 8, 8, 101, false).error().message, "WebPEncode failed: error_code=4");
  EXPECT_TRUE(encode_webp_from_slice(rgb, 8, 8, 0, false));
  const auto low = encode_webp_from_slice(rgb, 8, 8, 10, false);
  const auto high = encode_webp_from_slice(rgb, 8, 8, 95, false);
  // Different qualities must give different bytes, showing the quality reaches the encoder.
  EXPECT_NE(*low, *high);
}

TEST(WebpEncoder, LosslessOutputIgnoresTheQualityAndKeepsEveryPixel) {
  const Bytes rgba = with_alpha_at(photo_like_pixels(19, 11, 4), 7, 3);
  const auto a = encode_webp(rgba, 19, 11, 0, true);
  const auto b = encode_webp(rgba, 19, 11, 255, true);
  ASSERT_TRUE(a && b);
  // Quality 0 and 255 must give identical lossless output.
  EXPECT_EQ(*a, *b);
  const auto file = write_webp_file(*a, 19, 11, true, {});
  ASSERT_TRUE(file);
  int width = 0, height = 0;
  std::uint8_t* decoded = WebPDecodeRGBA(file->data(), file->size(), &width, &height);
  ASSERT_NE(decoded, nullptr);
  // WebPDecodeRGBA returns width × height × 4 bytes, so the first rgba.size() bytes cover the
  // whole picture, including pixel 7's alpha of 3.
  EXPECT_EQ(Bytes(decoded, decoded + rgba.size()), rgba);
  WebPFree(decoded);
}

TEST(WebpEncoder, OutsideToolsDecodeTheFilesAndFindTheProfile) {
  // Skipped, not failed, when either command-line tool is absent.
  if (!tool_available("dwebp") || !tool_available("webpinfo")) GTEST_SKIP() << "dwebp or webpinfo is missing";
  const Bytes profile = patterned_bytes(77);
  const Bytes rgb = photo_like_pixels(37, 21, 3);
  const Bytes transparent = with_alpha_at(photo_like_pixels(37, 21, 4), 3, 100);
  for (bool lossless : {false, true}) {
    for (const Bytes* pixels : {&rgb, &transparent}) {
      for (bool with_profile : {false, true}) {
        const auto image = encode_webp_from_slice(*pixels, 37, 21, 75, lossless);
        ASSERT_TRUE(image);
        const auto webp =
            write_webp_file(*image, 37, 21, pixels == &transparent,
                            {.icc_profile = with_profile ? std::optional<ByteSpan>(profile) : std::nullopt});
        ASSERT_TRUE(webp);
        const TempFile file("out.webp", *webp);
        // dwebp writes a PPM to standard output; pnm_size reads its "width height" field.
        const auto decoded = run_command("dwebp -quiet -ppm -o - '" + file.path() + "'");
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(testing::pnm_size(decoded.output), "37 21");
        const auto info = run_command("webpinfo '" + file.path() + "'");
        EXPECT_NE(info.output.find("No error detected"), std::string::npos) << info.output;
        // Both the ICCP chunk and the header flag line must appear exactly when a profile was
        // written.
        EXPECT_EQ(info.output.find("Chunk ICCP") != std::string::npos, with_profile) << info.output;
        EXPECT_EQ(info.output.find("ICCP: 1") != std::string::npos, with_profile) << info.output;
      }
    }
  }
}

TEST(WebpErrorNames, AreLibwebpsEnumeratorNames) {
  // Each name must be spelled exactly as libwebp's enumerator.
  EXPECT_EQ(webp_error_name(VP8_ENC_OK), "VP8_ENC_OK");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_OUT_OF_MEMORY), "VP8_ENC_ERROR_OUT_OF_MEMORY");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY), "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_NULL_PARAMETER), "VP8_ENC_ERROR_NULL_PARAMETER");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION), "VP8_ENC_ERROR_INVALID_CONFIGURATION");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_BAD_DIMENSION), "VP8_ENC_ERROR_BAD_DIMENSION");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_PARTITION0_OVERFLOW), "VP8_ENC_ERROR_PARTITION0_OVERFLOW");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_PARTITION_OVERFLOW), "VP8_ENC_ERROR_PARTITION_OVERFLOW");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_BAD_WRITE), "VP8_ENC_ERROR_BAD_WRITE");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_FILE_TOO_BIG), "VP8_ENC_ERROR_FILE_TOO_BIG");
  EXPECT_EQ(webp_error_name(VP8_ENC_ERROR_USER_ABORT), "VP8_ENC_ERROR_USER_ABORT");
}

TEST(WebpMemoryWriter, AppendsToTheVectorOfThePicture) {
  Bytes out{1};
  WebPPicture picture;
  ASSERT_TRUE(WebPPictureInit(&picture));
  picture.custom_ptr = &out;
  const std::uint8_t data[] = {2, 3};
  // The callback appends to the Bytes in custom_ptr and returns 1. A zero-length write also
  // returns 1 and appends nothing, so the result is the starting byte plus 2 and 3.
  EXPECT_EQ(webp_memory_writer(data, 2, &picture), 1);
  EXPECT_EQ(webp_memory_writer(data, 0, &picture), 1);
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tosvik
