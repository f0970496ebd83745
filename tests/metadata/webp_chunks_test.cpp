#include "metadata/webp_chunks.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;
using testing::text_bytes;
using test::webp_chunk;
using test::webp_riff;

const Bytes vp8l = webp_chunk("VP8L", {0x2F, 0x7F, 0xC2, 0x77, 0x00, 0x07});
const Bytes vp8 = webp_chunk("VP8 ", Bytes(24, 0x9D));

Bytes vp8x(std::uint8_t flags) { return webp_chunk("VP8X", {flags, 0, 0, 0, 9, 0, 0, 9, 0, 0}); }

Bytes profile_of(const Result<std::optional<Bytes>>& read) {
  EXPECT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read && read->has_value());
  return read && read->has_value() ? **read : Bytes{};
}

void expect_riff_size_matches(const Bytes& webp) {
  ASSERT_GE(webp.size(), 8u);
  EXPECT_EQ(std::uint64_t{*load_u32le(webp, 4)}, webp.size() - 8);
}

TEST(InsertWebpMetadataChunks, WithoutMetadataEvenAMalformedBufferComesBack) {
  const Bytes junk = {1, 2, 3};
  auto out = insert_webp_metadata_chunks(junk, std::nullopt, std::nullopt, 1, 1, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, junk);
}

TEST(InsertWebpMetadataChunks, SimpleFileGetsAVp8xChunkFirst) {
  const Bytes webp = webp_riff(vp8l);
  const Bytes xmp = text_bytes("<x:xmpmeta/>");
  auto out = insert_webp_metadata_chunks(webp, std::nullopt, xmp, 640, 480, true);
  ASSERT_TRUE(out) << out.error().message;
  const Bytes expected_vp8x =
      concat({text_bytes("VP8X"), {10, 0, 0, 0, 0x14, 0, 0, 0, 0x7F, 0x02, 0x00, 0xDF, 0x01, 0x00}});
  EXPECT_EQ(Bytes(out->begin() + 12, out->begin() + 30), expected_vp8x);
  EXPECT_EQ(Bytes(out->begin() + 30, out->begin() + 30 + static_cast<std::ptrdiff_t>(vp8l.size())), vp8l);
  EXPECT_EQ(Bytes(out->end() - static_cast<std::ptrdiff_t>(8 + xmp.size()), out->end()), webp_chunk("XMP ", xmp));
  expect_riff_size_matches(*out);
  auto found = find_webp_chunk(*out, fourcc("XMP "));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(**found, xmp);
}

TEST(InsertWebpMetadataChunks, OpaqueImageGetsNoAlphaFlag) {
  auto out = insert_webp_metadata_chunks(webp_riff(vp8), Bytes{1, 2}, std::nullopt, 1, 16384, false);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[20], 0x08);
  EXPECT_EQ(Bytes(out->begin() + 24, out->begin() + 30), (Bytes{0, 0, 0, 0xFF, 0x3F, 0}));
}

TEST(InsertWebpMetadataChunks, ExistingVp8xKeepsItsCanvasAndOtherFlags) {
  const Bytes vp8x = webp_chunk("VP8X", {0x20, 0, 0, 0, 0x3F, 0, 0, 0x1F, 0, 0});
  const Bytes webp = webp_riff(concat({vp8x, webp_chunk("ICCP", {1, 2, 3, 4}), vp8}));
  auto exif_only = insert_webp_metadata_chunks(webp, Bytes{1, 2}, std::nullopt, 999, 999, true);
  ASSERT_TRUE(exif_only);
  EXPECT_EQ((*exif_only)[20], 0x28);
  EXPECT_EQ(Bytes(exif_only->begin() + 21, exif_only->begin() + 30), Bytes(vp8x.begin() + 9, vp8x.end()));
  EXPECT_EQ(exif_only->size(), webp.size() + 10);

  auto both = insert_webp_metadata_chunks(webp, Bytes{1, 2}, Bytes{3}, 999, 999, true);
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)[20], 0x2C);
  EXPECT_EQ(Bytes(both->begin() + 21, both->begin() + static_cast<std::ptrdiff_t>(webp.size())),
            Bytes(webp.begin() + 21, webp.end()));
  EXPECT_EQ(Bytes(both->begin() + static_cast<std::ptrdiff_t>(webp.size()), both->end()),
            concat({webp_chunk("EXIF", {1, 2}), webp_chunk("XMP ", {3})}));
  expect_riff_size_matches(*both);
}

TEST(InsertWebpMetadataChunks, OddExifIsPaddedSoTheNextChunkStartsEven) {
  const Bytes exif = {1, 2, 3};
  auto out = insert_webp_metadata_chunks(webp_riff(vp8), exif, Bytes{9, 9}, 8, 8, false);
  ASSERT_TRUE(out);
  const std::size_t exif_at = 12 + 18 + vp8.size();
  EXPECT_EQ(Bytes(out->begin() + static_cast<std::ptrdiff_t>(exif_at), out->end()),
            concat({text_bytes("EXIF"), {3, 0, 0, 0, 1, 2, 3, 0}, text_bytes("XMP "), {2, 0, 0, 0, 9, 9}}));
  EXPECT_EQ((exif_at + 12) % 2, 0u);
  expect_riff_size_matches(*out);
}

TEST(InsertWebpMetadataChunks, EmptyExifStillSetsItsFlagAndChunk) {
  auto out = insert_webp_metadata_chunks(webp_riff(vp8), ByteSpan(), std::nullopt, 8, 8, false);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[20], 0x08);
  EXPECT_EQ(Bytes(out->end() - 8, out->end()), concat({text_bytes("EXIF"), {0, 0, 0, 0}}));
  expect_riff_size_matches(*out);
}

TEST(InsertWebpMetadataChunks, AcceptsExactly16MiBOfEachAndNoMore) {
  const Bytes largest(max_webp_metadata_size, 0x45);
  auto out = insert_webp_metadata_chunks(webp_riff(vp8), largest, largest, 8, 8, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), webp_riff(vp8).size() + 18 + 2 * (8 + max_webp_metadata_size));
  expect_riff_size_matches(*out);

  const Bytes too_large(max_webp_metadata_size + 1, 0x45);
  for (auto attempt : {insert_webp_metadata_chunks(webp_riff(vp8), too_large, std::nullopt, 8, 8, false),
                       insert_webp_metadata_chunks(webp_riff(vp8), Bytes{1}, too_large, 8, 8, false)}) {
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, "メタデータが大きすぎます");
  }
}

TEST(InsertWebpMetadataChunks, RefusesWhatIsNotAnEncodedWebp) {
  Bytes not_riff = webp_riff(vp8);
  not_riff[0] = 'r';
  const Bytes simple = webp_riff(vp8);
  const Bytes nineteen_bytes(simple.begin(), simple.begin() + 19);
  Bytes not_webp = webp_riff(vp8);
  not_webp[11] = 'X';
  // A VP8X tag at offset 12 with its flags byte cut off.
  const Bytes cut_vp8x = concat({text_bytes("RIFF"), {12, 0, 0, 0}, text_bytes("WEBPVP8X"), {10, 0, 0, 0}});
  ASSERT_EQ(cut_vp8x.size(), 20u);
  for (const Bytes& webp : {Bytes{}, nineteen_bytes, not_riff, not_webp, cut_vp8x}) {
    auto out = insert_webp_metadata_chunks(webp, Bytes{1}, std::nullopt, 8, 8, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "WebP出力が不正です");
  }
  // The EXIF size is judged before the flags byte, the flags byte before the XMP size.
  const Bytes too_large(max_webp_metadata_size + 1, 0);
  EXPECT_EQ(insert_webp_metadata_chunks(cut_vp8x, too_large, Bytes{1}, 8, 8, false).error().message,
            "メタデータが大きすぎます");
  EXPECT_EQ(insert_webp_metadata_chunks(cut_vp8x, Bytes{1}, too_large, 8, 8, false).error().message,
            "WebP出力が不正です");
}

Bytes encode_test_webp(int width, int height, bool lossless_with_alpha) {
  const int channels = lossless_with_alpha ? 4 : 3;
  Bytes pixels(static_cast<std::size_t>(width * height * channels));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 29 % 256);
  }
  std::uint8_t* encoded = nullptr;
  const std::size_t size = lossless_with_alpha
                               ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &encoded)
                               : WebPEncodeRGB(pixels.data(), width, height, width * 3, 80, &encoded);
  EXPECT_GT(size, 0u);
  Bytes webp(encoded, encoded + size);
  WebPFree(encoded);
  return webp;
}

TEST(InsertWebpMetadataChunks, RealFilesPassOutsideCheckers) {
  const Bytes exif = concat({testing::exif_with_orientation(6), {0}});  // odd length: padded
  const Bytes xmp = testing::minimal_xmp();
  for (bool alpha : {false, true}) {
    const Bytes webp = encode_test_webp(33, 17, alpha);
    auto out = insert_webp_metadata_chunks(webp, exif, xmp, 33, 17, alpha);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(**find_webp_chunk(*out, fourcc("EXIF")), exif);
    EXPECT_EQ(**find_webp_chunk(*out, fourcc("XMP ")), xmp);

    testing::TempFile file("out.webp", *out);
    if (testing::tool_available("webpinfo")) {
      const auto info = testing::run_command("webpinfo " + file.path() + " 2>&1");
      EXPECT_EQ(info.status, 0) << info.output;
      EXPECT_NE(info.output.find("No error detected."), std::string::npos) << info.output;
      EXPECT_NE(info.output.find("Chunk EXIF"), std::string::npos) << info.output;
      EXPECT_NE(info.output.find("Chunk XMP"), std::string::npos) << info.output;
    }
    if (testing::tool_available("exiftool")) {
      const auto tags = testing::run_command("exiftool -s -s -s -n -Orientation -XMP:Rating " + file.path());
      EXPECT_EQ(tags.output, "6\n4\n") << "alpha " << alpha;
    }
  }
}

TEST(FindWebpChunk, ReturnsThePayloadOfTheRequestedChunk) {
  const Bytes icc = {1, 2, 3};
  const Bytes xmp = text_bytes("<x:xmpmeta/>");
  const Bytes file = webp_riff(concat({vp8x(0x24), webp_chunk("ICCP", icc), vp8, webp_chunk("XMP ", xmp)}));
  EXPECT_EQ(profile_of(find_webp_chunk(file, fourcc("ICCP"))), icc);
  EXPECT_EQ(profile_of(find_webp_chunk(file, fourcc("XMP "))), xmp);
  auto exif = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_TRUE(exif);
  EXPECT_FALSE(exif->has_value());
  // A simple file without any metadata.
  auto simple = find_webp_chunk(webp_riff(vp8), fourcc("ICCP"));
  ASSERT_TRUE(simple);
  EXPECT_FALSE(simple->has_value());
}

TEST(FindWebpChunk, LaterVp8xDecidesTheIccFlag) {
  const Bytes file = webp_riff(concat({vp8x(0x20), vp8x(0x00), vp8}));
  EXPECT_TRUE(find_webp_chunk(file, fourcc("XMP ")));
}

TEST(FindWebpChunk, TypesAreCaseSensitive) {
  const Bytes file = webp_riff(concat({vp8x(0x04), vp8, webp_chunk("xmp ", {1})}));
  auto found = find_webp_chunk(file, fourcc("XMP "));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

TEST(FindWebpChunk, AcceptsAPayloadOfExactly16MiB) {
  const Bytes file = webp_riff(concat({vp8x(0x08), vp8, webp_chunk("EXIF", Bytes(max_webp_metadata_size, 1))}));
  auto found = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->size(), max_webp_metadata_size);
}

TEST(FindWebpChunk, RefusesBrokenFiles) {
  Bytes short_riff = webp_riff(vp8);
  store_u32(short_riff, 4, *load_u32le(short_riff, 4) - 1, Endian::little);
  Bytes long_riff = webp_riff(vp8);
  store_u32(long_riff, 4, *load_u32le(long_riff, 4) + 1, Endian::little);
  Bytes wrong_form = webp_riff(vp8);
  wrong_form[8] = 'A';
  Bytes not_riff = webp_riff(vp8);
  not_riff[3] = 'X';
  const Bytes eleven_bytes = {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'E', 'B'};
  struct Case {
    const char* name;
    Bytes data;
    FourCC type;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, fourcc("ICCP"), "WebPヘッダーが不正です"},
      {"eleven bytes", eleven_bytes, fourcc("ICCP"), "WebPヘッダーが不正です"},
      {"not RIFF", not_riff, fourcc("ICCP"), "WebPヘッダーが不正です"},
      {"not WEBP", wrong_form, fourcc("ICCP"), "WebPヘッダーが不正です"},
      {"RIFF size one short", short_riff, fourcc("ICCP"), "WebP RIFF長が不正です"},
      {"RIFF size one long", long_riff, fourcc("ICCP"), "WebP RIFF長が不正です"},
      {"half a chunk header", webp_riff(concat({vp8, {'V', 'P', '8'}})), fourcc("ICCP"),
       "WebPチャンクが途切れています"},
      {"payload past the end", webp_riff(concat({vp8, text_bytes("EXIF"), {20, 0, 0, 0, 1, 2}})), fourcc("ICCP"),
       "WebPチャンクが途切れています"},
      {"VP8X of 9 bytes", webp_riff(concat({webp_chunk("VP8X", Bytes(9, 0)), {0}, vp8})), fourcc("ICCP"),
       "WebP VP8X長が不正です"},
      {"VP8X of 12 bytes", webp_riff(concat({webp_chunk("VP8X", Bytes(12, 0)), vp8})), fourcc("XMP "),
       "WebP VP8X長が不正です"},
      {"requested chunk twice", webp_riff(concat({vp8x(0x04), vp8, webp_chunk("XMP ", {1}), webp_chunk("XMP ", {2})})),
       fourcc("XMP "), "WebPメタデータが重複または大きすぎます"},
      {"pad byte missing at the end", webp_riff(concat({vp8x(0x08), vp8, webp_chunk("EXIF", {1, 2, 3}, false)})),
       fourcc("EXIF"), "WebPパディングがありません"},
      {"simple file with ICCP", webp_riff(concat({vp8, webp_chunk("ICCP", {1, 2})})), fourcc("ICCP"),
       "WebP ICCフラグとチャンクが一致しません"},
      {"ICC flag without ICCP", webp_riff(concat({vp8x(0x20), vp8})), fourcc("ICCP"),
       "WebP ICCフラグとチャンクが一致しません"},
      {"ICC flag without ICCP, XMP wanted", webp_riff(concat({vp8x(0x24), vp8, webp_chunk("XMP ", {1})})),
       fourcc("XMP "), "WebP ICCフラグとチャンクが一致しません"},
      {"ICCP without flag", webp_riff(concat({vp8x(0x00), webp_chunk("ICCP", {1, 2}), vp8})), fourcc("ICCP"),
       "WebP ICCフラグとチャンクが一致しません"},
  };
  for (const Case& c : cases) {
    auto found = find_webp_chunk(c.data, c.type);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().message, c.message) << c.name;
  }
}

TEST(FindWebpChunk, RefusesAPayloadOver16MiB) {
  const Bytes file = webp_riff(concat({vp8x(0x08), vp8, webp_chunk("EXIF", Bytes(max_webp_metadata_size + 1, 1))}));
  auto found = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "WebPメタデータが重複または大きすぎます");
  // Another chunk of that size is no concern of an ICC lookup.
  EXPECT_TRUE(find_webp_chunk(file, fourcc("ICCP")));
}

}  // namespace
}  // namespace tosvik
