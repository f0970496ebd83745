#include "codecs/webp_encoder.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <webp/decode.h>

#include <string>
#include <vector>

#include "codecs/encoder_test_pixels.hpp"
#include "common/image_bytes.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;
using testing::patterned_bytes;
using testing::photo_like_pixels;
using testing::run_command;
using testing::TempFile;
using testing::text_bytes;
using test::webp_chunk;
using test::webp_riff;
using testing::tool_available;

std::vector<std::string> chunk_types(const Bytes& webp) {
  std::vector<std::string> types;
  std::size_t offset = 12;
  while (offset + 8 <= webp.size()) {
    types.emplace_back(webp.begin() + offset, webp.begin() + offset + 4);
    const std::uint32_t size = *load_u32le(webp, offset + 4);
    offset += 8 + size + size % 2;
  }
  return types;
}

Bytes with_alpha_at(Bytes rgba, std::size_t pixel, std::uint8_t alpha) {
  rgba[pixel * 4 + 3] = alpha;
  return rgba;
}

TEST(WebpEncoder, RefusesDimensionsAboveTheLimitBeforeLookingAtThePixels) {
  for (bool lossless : {false, true}) {
    EXPECT_EQ(encode_webp_from_slice({}, 16384, 1, 80, lossless, std::nullopt).error().message,
              "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 1, 16384, 80, lossless, std::nullopt).error().message, "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 0, 16384, 80, lossless, std::nullopt).error().message, "WebPの寸法上限は16383pxです");
    EXPECT_EQ(encode_webp({}, 0, 5, 80, lossless, std::nullopt).error().message, "画像サイズが不正です");
    EXPECT_EQ(encode_webp({}, 5, 0, 80, lossless, std::nullopt).error().message, "画像サイズが不正です");
    EXPECT_EQ(encode_webp(Bytes(5 * 5 * 3 + 2), 5, 5, 80, lossless, std::nullopt).error().message,
              "画像バッファの長さが不正です");
  }
}

TEST(WebpEncoder, AcceptsTheLargestDimensionOnEitherSide) {
  for (bool lossless : {false, true}) {
    EXPECT_TRUE(encode_webp(Bytes(16383 * 2 * 3, 90), 16383, 2, 50, lossless, std::nullopt));
    EXPECT_TRUE(encode_webp(Bytes(16383 * 2 * 3, 90), 2, 16383, 50, lossless, std::nullopt));
  }
}

TEST(WebpEncoder, WithoutAProfileReturnsWhatLibwebpWrote) {
  const Bytes rgb = photo_like_pixels(24, 16, 3);
  const Bytes rgba = with_alpha_at(photo_like_pixels(24, 16, 4), 5, 0);
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgb, 24, 16, 80, false, std::nullopt)), std::vector<std::string>{"VP8 "});
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgb, 24, 16, 80, true, std::nullopt)), std::vector<std::string>{"VP8L"});
  EXPECT_EQ(chunk_types(*encode_webp_from_slice(rgba, 24, 16, 80, false, std::nullopt)),
            (std::vector<std::string>{"VP8X", "ALPH", "VP8 "}));
  const Bytes empty;
  EXPECT_EQ(*encode_webp_from_slice(rgb, 24, 16, 80, false, ByteSpan(empty)),
            *encode_webp_from_slice(rgb, 24, 16, 80, false, std::nullopt));
}

TEST(WebpEncoder, LossyQualityAbove100IsAnInvalidConfigurationAndZeroIsValid) {
  const Bytes rgb = photo_like_pixels(8, 8, 3);
  EXPECT_EQ(encode_webp_from_slice(rgb, 8, 8, 101, false, std::nullopt).error().message,
            "WebPEncode failed: error_code=4");
  EXPECT_TRUE(encode_webp_from_slice(rgb, 8, 8, 0, false, std::nullopt));
  const auto low = encode_webp_from_slice(rgb, 8, 8, 10, false, std::nullopt);
  const auto high = encode_webp_from_slice(rgb, 8, 8, 95, false, std::nullopt);
  EXPECT_NE(*low, *high);
}

TEST(WebpEncoder, LosslessOutputIgnoresTheQualityAndKeepsEveryPixel) {
  const Bytes rgba = with_alpha_at(photo_like_pixels(19, 11, 4), 7, 3);
  const auto a = encode_webp(rgba, 19, 11, 0, true, std::nullopt);
  const auto b = encode_webp(rgba, 19, 11, 255, true, std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  int width = 0, height = 0;
  std::uint8_t* decoded = WebPDecodeRGBA(a->data(), a->size(), &width, &height);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(Bytes(decoded, decoded + rgba.size()), rgba);
  WebPFree(decoded);
}

TEST(WebpEncoder, VP8XFlagsTellIccAndTransparency) {
  const Bytes profile = patterned_bytes(40);
  const Bytes opaque = photo_like_pixels(10, 6, 4);
  const struct {
    Bytes pixels;
    std::uint8_t flags;
  } cases[] = {
      {photo_like_pixels(10, 6, 3), 0x20},
      {opaque, 0x20},
      {with_alpha_at(opaque, 59, 254), 0x30},
      {with_alpha_at(opaque, 0, 0), 0x30},
  };
  for (bool lossless : {false, true}) {
    for (const auto& c : cases) {
      const auto webp = encode_webp_from_slice(c.pixels, 10, 6, 70, lossless, ByteSpan(profile));
      ASSERT_TRUE(webp) << webp.error().message;
      ASSERT_GT(webp->size(), 30u);
      EXPECT_EQ(std::string(webp->begin() + 12, webp->begin() + 16), "VP8X");
      EXPECT_EQ((*webp)[20], c.flags) << lossless;
      EXPECT_EQ(*load_u32le(*webp, 24) & 0xFFFFFF, 9u);  // width − 1
      EXPECT_EQ(*load_u32le(*webp, 27) & 0xFFFFFF, 5u);  // height − 1
    }
  }
}

TEST(WebpEncoder, OddProfileIsPaddedAndCountedInTheRiffSize) {
  const Bytes profile = patterned_bytes(41);
  const auto webp = encode_webp(photo_like_pixels(9, 9, 3), 9, 9, 60, false, ByteSpan(profile));
  ASSERT_TRUE(webp);
  EXPECT_EQ(*load_u32le(*webp, 4), webp->size() - 8);
  EXPECT_EQ(std::string(webp->begin() + 30, webp->begin() + 34), "ICCP");
  EXPECT_EQ(*load_u32le(*webp, 34), 41u);
  EXPECT_EQ(Bytes(webp->begin() + 38, webp->begin() + 79), profile);
  EXPECT_EQ((*webp)[79], 0);
  EXPECT_EQ(std::string(webp->begin() + 80, webp->begin() + 84), "VP8 ");
  EXPECT_EQ(chunk_types(*webp), (std::vector<std::string>{"VP8X", "ICCP", "VP8 "}));
}

TEST(WebpEncoder, OutsideToolsDecodeTheFilesAndFindTheProfile) {
  if (!tool_available("dwebp") || !tool_available("webpinfo")) GTEST_SKIP() << "dwebp or webpinfo is missing";
  const Bytes profile = patterned_bytes(77);
  const Bytes rgb = photo_like_pixels(37, 21, 3);
  const Bytes transparent = with_alpha_at(photo_like_pixels(37, 21, 4), 3, 100);
  for (bool lossless : {false, true}) {
    for (const Bytes* pixels : {&rgb, &transparent}) {
      for (bool with_profile : {false, true}) {
        const auto webp = encode_webp_from_slice(*pixels, 37, 21, 75, lossless,
                                                 with_profile ? std::optional<ByteSpan>(profile) : std::nullopt);
        ASSERT_TRUE(webp);
        const TempFile file("out.webp", *webp);
        const auto decoded = run_command("dwebp -quiet -ppm -o - '" + file.path() + "'");
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(testing::pnm_size(decoded.output), "37 21");
        const auto info = run_command("webpinfo '" + file.path() + "'");
        EXPECT_NE(info.output.find("No error detected"), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("Chunk ICCP") != std::string::npos, with_profile) << info.output;
        EXPECT_EQ(info.output.find("ICCP: 1") != std::string::npos, with_profile) << info.output;
      }
    }
  }
}

TEST(EmbedWebpIcc, ReplacesVp8xAndIccpAndKeepsEveryOtherChunkInOrder) {
  const Bytes profile = patterned_bytes(6);
  const Bytes input = webp_riff(concat({webp_chunk("VP8X", Bytes(10, 0xEE)), webp_chunk("ICCP", Bytes(3, 1)),
                                        webp_chunk("ALPH", Bytes(5, 2)), webp_chunk("VP8 ", Bytes(4, 3)),
                                        webp_chunk("EXIF", Bytes(1, 4))}));
  const auto out = embed_webp_icc(input, 300, 200, ByteSpan(profile), false);
  ASSERT_TRUE(out) << out.error().message;
  const Bytes expected_vp8x{0x20, 0, 0, 0, 0x2B, 0x01, 0, 0xC7, 0x00, 0};
  EXPECT_EQ(*out, webp_riff(concat({webp_chunk("VP8X", expected_vp8x), webp_chunk("ICCP", profile),
                                    webp_chunk("ALPH", Bytes(5, 2)), webp_chunk("VP8 ", Bytes(4, 3)),
                                    webp_chunk("EXIF", Bytes(1, 4))})));
}

TEST(EmbedWebpIcc, WithoutAProfileReturnsTheBytesUnchecked) {
  const Bytes garbage{1, 2, 3};
  EXPECT_EQ(*embed_webp_icc(garbage, 1, 1, std::nullopt, false), garbage);
  const Bytes empty;
  EXPECT_EQ(*embed_webp_icc(garbage, 1, 1, ByteSpan(empty), true), garbage);
}

TEST(EmbedWebpIcc, IgnoresTheInputsRiffSize) {
  const Bytes profile{9, 9};
  Bytes input = webp_riff(webp_chunk("VP8L", Bytes(6, 5)));
  store_u32(input, 4, 0xFFFFFFFF, Endian::little);
  const auto out = embed_webp_icc(input, 2, 2, ByteSpan(profile), true);
  ASSERT_TRUE(out);
  EXPECT_EQ(*load_u32le(*out, 4), out->size() - 8);
  EXPECT_EQ((*out)[20], 0x30);
}

TEST(EmbedWebpIcc, RefusesMalformedInput) {
  const Bytes profile{1, 2, 3, 4};
  const struct {
    Bytes input;
    const char* message;
  } cases[] = {
      {text_bytes("RIFF\0\0\0\0WEB"), "WebPコンテナが不正です"},
      {concat({text_bytes("RIFX"), Bytes(4, 0), text_bytes("WEBP")}), "WebPコンテナが不正です"},
      {concat({text_bytes("RIFF"), Bytes(4, 0), text_bytes("WEBQ")}), "WebPコンテナが不正です"},
      {webp_riff(text_bytes("VP8 ")), "WebPチャンクが不正です"},
      {webp_riff(concat({webp_chunk("VP8 ", Bytes(2, 0)), text_bytes("EXIF\1\0\0")})),
       "WebPチャンクが不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{5, 0, 0, 0}, Bytes(5, 0)})), "WebPチャンク長が不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{4, 0, 0, 0}, Bytes(3, 0)})), "WebPチャンク長が不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{0xFF, 0xFF, 0xFF, 0xFF}})), "WebPチャンク長が不正です"},
  };
  for (const auto& c : cases) {
    const auto out = embed_webp_icc(c.input, 1, 1, ByteSpan(profile), false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
  }
  EXPECT_TRUE(embed_webp_icc(webp_riff({}), 1, 1, ByteSpan(profile), false));
}

TEST(EmbedWebpIcc, RefusesAResultOver4GiBBeforeBuildingIt) {
  // A profile that only reserves address space: it must be refused before a byte is read.
  const std::size_t length = std::size_t{1} << 32;
  void* reserved = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const ByteSpan profile(static_cast<const std::uint8_t*>(reserved), length - 30);
  const auto out = embed_webp_icc(webp_riff(webp_chunk("VP8L", Bytes(6, 5))), 1, 1, profile, false);
  munmap(reserved, length);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "WebP出力が4GiBを超えます");
}

TEST(WebpErrorNames, AreLibwebpsEnumeratorNames) {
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
  EXPECT_EQ(webp_memory_writer(data, 2, &picture), 1);
  EXPECT_EQ(webp_memory_writer(data, 0, &picture), 1);
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tosvik
