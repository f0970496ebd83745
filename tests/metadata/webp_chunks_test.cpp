/*
 * Tests the WebP container code. write_webp_file wraps image chunks in a RIFF file, adding a VP8X
 * chunk and ICCP, EXIF and XMP chunks when needed. webp_image_chunks strips an encoded file down
 * to the chunks to reuse. webp_search_reserve predicts the bytes around the image, and
 * find_webp_chunk validates a file and returns one payload. Most tests compare whole layouts built
 * with webp_chunk and webp_riff, or read fields at fixed offsets: the VP8X flags byte at 20
 * (12-byte RIFF header plus 8-byte chunk header), the canvas at 24 and the next chunk at 30.
 */
#include "metadata/webp_chunks.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <webp/encode.h>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using test::webp_chunk;
using test::webp_riff;
using testing::concat;
using testing::text_bytes;

// Fixed image chunks whose payloads the tests treat as opaque bytes. vp8 takes 8 + 24 = 32 bytes,
// which later offsets rely on.
const Bytes vp8l = webp_chunk("VP8L", {0x2F, 0x7F, 0xC2, 0x77, 0x00, 0x07});
const Bytes vp8 = webp_chunk("VP8 ", Bytes(24, 0x9D));

// The canvas fields store width and height minus one, so 9 and 9 mean a 10 x 10 canvas.
Bytes vp8x(std::uint8_t flags) { return webp_chunk("VP8X", {flags, 0, 0, 0, 9, 0, 0, 9, 0, 0}); }

// Returns the found payload. If the lookup failed or found nothing, it records the failure and
// returns an empty Bytes, so the caller's EXPECT_EQ still runs. gtest evaluates the streamed
// message only on failure, so error() is called only when `read` failed.
Bytes profile_of(const Result<std::optional<Bytes>>& read) {
  EXPECT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read && read->has_value());
  return read && read->has_value() ? **read : Bytes{};
}

// The RIFF size field at offset 4 counts every byte after the first 8.
void expect_riff_size_matches(const Bytes& webp) {
  ASSERT_GE(webp.size(), 8u);
  EXPECT_EQ(std::uint64_t{*load_u32le(webp, 4)}, webp.size() - 8);
}

// Metadata with no ICC profile; the aggregate order is profile, EXIF, XMP.
WebpMetadata exif_and_xmp(std::optional<ByteSpan> exif, std::optional<ByteSpan> xmp) {
  return {std::nullopt, exif, xmp};
}

// With no metadata and no ALPH chunk, the bytes are wrapped in the simple form without any check,
// even three junk bytes. The transparency flag alone adds no VP8X.
TEST(WriteWebpFile, WithoutMetadataTheImageIsWrappedUnchecked) {
  const Bytes junk = {1, 2, 3};
  auto out = write_webp_file(junk, 1, 1, false, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, webp_riff(junk));
  EXPECT_EQ(*write_webp_file(vp8l, 1, 1, true, {}), webp_riff(vp8l));
}

// ALPH alone forces VP8X with only the alpha flag 0x10. Width 300 and height 200 are stored as 299
// and 199 in three little-endian bytes each: 2B 01 00 and C7 00 00.
TEST(WriteWebpFile, AnAlphaChunkNeedsTheExtendedForm) {
  const Bytes alph = webp_chunk("ALPH", {1, 2, 3});
  auto out = write_webp_file(concat({alph, vp8}), 300, 200, true, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, webp_riff(concat({webp_chunk("VP8X", {0x10, 0, 0, 0, 0x2B, 0x01, 0, 0xC7, 0x00, 0}), alph, vp8})));
}

TEST(WriteWebpFile, SimpleImageGetsAVp8xChunkFirst) {
  const Bytes xmp = text_bytes("<x:xmpmeta/>");
  auto out = write_webp_file(vp8l, 640, 480, true, exif_and_xmp(std::nullopt, xmp));
  ASSERT_TRUE(out) << out.error().message;
  // Payload size 10 and flags 0x14 (alpha plus XMP). The canvas holds 639 = 0x027F and 479 =
  // 0x01DF.
  const Bytes expected_vp8x =
      concat({text_bytes("VP8X"), {10, 0, 0, 0, 0x14, 0, 0, 0, 0x7F, 0x02, 0x00, 0xDF, 0x01, 0x00}});
  EXPECT_EQ(Bytes(out->begin() + 12, out->begin() + 30), expected_vp8x);
  EXPECT_EQ(Bytes(out->begin() + 30, out->begin() + 30 + static_cast<std::ptrdiff_t>(vp8l.size())), vp8l);
  // The XMP chunk comes last, after the image.
  EXPECT_EQ(Bytes(out->end() - static_cast<std::ptrdiff_t>(8 + xmp.size()), out->end()), webp_chunk("XMP ", xmp));
  expect_riff_size_matches(*out);
  auto found = find_webp_chunk(*out, fourcc("XMP "));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(**found, xmp);
}

TEST(WriteWebpFile, OpaqueImageGetsNoAlphaFlag) {
  auto out = write_webp_file(vp8, 1, 16384, false, exif_and_xmp(Bytes{1, 2}, std::nullopt));
  ASSERT_TRUE(out);
  // 0x08 is EXIF alone: an opaque image gets no alpha bit even when VP8X is written.
  EXPECT_EQ((*out)[20], 0x08);
  // Width 1 is stored as 0, and height 16384 as 16383 = 0x3FFF.
  EXPECT_EQ(Bytes(out->begin() + 24, out->begin() + 30), (Bytes{0, 0, 0, 0xFF, 0x3F, 0}));
}

TEST(WriteWebpFile, OneVp8xChunkTellsEveryMetadataInTheirOrder) {
  const Bytes profile = {1, 2, 3, 4};
  const Bytes alph = webp_chunk("ALPH", {5});
  const Bytes image = concat({alph, vp8});
  // The 64 x 32 canvas is stored as 63 and 31.
  const Bytes vp8x_canvas = {0, 0, 0, 0x3F, 0, 0, 0x1F, 0, 0};
  const auto vp8x_with = [&](std::uint8_t flags) { return webp_chunk("VP8X", concat({{flags}, vp8x_canvas})); };
  // ICCP goes between VP8X and the image. Flags 0x30 mean ICC plus alpha.
  const Bytes icc_only = *write_webp_file(image, 64, 32, true, {.icc_profile = ByteSpan(profile)});
  EXPECT_EQ(icc_only, webp_riff(concat({vp8x_with(0x30), webp_chunk("ICCP", profile), image})));
  auto exif_only = write_webp_file(image, 64, 32, true, {ByteSpan(profile), Bytes{1, 2}, std::nullopt});
  ASSERT_TRUE(exif_only);
  EXPECT_EQ((*exif_only)[20], 0x38);
  // EXIF adds an 8-byte header plus 2 payload bytes, 10 in all, and its 0x08 bit turns 0x30 into
  // 0x38.
  EXPECT_EQ(exif_only->size(), icc_only.size() + 10);

  auto all = write_webp_file(image, 64, 32, true, {ByteSpan(profile), Bytes{1, 2}, Bytes{3}});
  ASSERT_TRUE(all);
  // Chunk order is VP8X, ICCP, image, EXIF, XMP, and 0x3C sets all four bits.
  EXPECT_EQ(*all, webp_riff(concat({vp8x_with(0x3C), webp_chunk("ICCP", profile), image, webp_chunk("EXIF", {1, 2}),
                                    webp_chunk("XMP ", {3})})));
  expect_riff_size_matches(*all);
  auto opaque = write_webp_file(vp8, 64, 32, false, {ByteSpan(profile), Bytes{1, 2}, Bytes{3}});
  ASSERT_TRUE(opaque);
  // 0x2C means ICC, EXIF and XMP without alpha.
  EXPECT_EQ((*opaque)[20], 0x2C);
}

// For the 41-byte profile: ICCP tag at 30, size field 41 at 34, payload at 38 to 78, a zero pad at
// 79 and the image at 80. The size field holds the unpadded length, while the RIFF size counts the
// pad.
TEST(WriteWebpFile, OddProfileIsPaddedAndCountedInTheRiffSize) {
  const Bytes profile = testing::patterned_bytes(41);
  const auto webp = write_webp_file(vp8, 9, 9, false, {.icc_profile = ByteSpan(profile)});
  ASSERT_TRUE(webp);
  EXPECT_EQ(*load_u32le(*webp, 4), webp->size() - 8);
  EXPECT_EQ((*webp)[20], 0x20);
  EXPECT_EQ(std::string(webp->begin() + 30, webp->begin() + 34), "ICCP");
  EXPECT_EQ(*load_u32le(*webp, 34), 41u);
  EXPECT_EQ(Bytes(webp->begin() + 38, webp->begin() + 79), profile);
  EXPECT_EQ((*webp)[79], 0);
  EXPECT_EQ(Bytes(webp->begin() + 80, webp->end()), vp8);
}

TEST(WriteWebpFile, OddExifIsPaddedSoTheNextChunkStartsEven) {
  const Bytes exif = {1, 2, 3};
  auto out = write_webp_file(vp8, 8, 8, false, exif_and_xmp(exif, Bytes{9, 9}));
  ASSERT_TRUE(out);
  // exif_at = 12 + 18 + 32 = 62. The EXIF chunk takes 8 + 3 + 1 pad = 12 bytes, so XMP starts at
  // 74. The 2-byte XMP needs no pad.
  const std::size_t exif_at = 12 + 18 + vp8.size();
  EXPECT_EQ(Bytes(out->begin() + static_cast<std::ptrdiff_t>(exif_at), out->end()),
            concat({text_bytes("EXIF"), {3, 0, 0, 0, 1, 2, 3, 0}, text_bytes("XMP "), {2, 0, 0, 0, 9, 9}}));
  EXPECT_EQ((exif_at + 12) % 2, 0u);
  expect_riff_size_matches(*out);
}

TEST(WriteWebpFile, EmptyExifStillSetsItsFlagAndChunk) {
  // An empty span means present, not absent: it still gets the 0x08 flag and an 8-byte chunk of
  // size 0.
  auto out = write_webp_file(vp8, 8, 8, false, exif_and_xmp(ByteSpan(), std::nullopt));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[20], 0x08);
  EXPECT_EQ(Bytes(out->end() - 8, out->end()), concat({text_bytes("EXIF"), {0, 0, 0, 0}}));
  expect_riff_size_matches(*out);
}

TEST(WriteWebpFile, AcceptsExactly16MiBOfEachAndNoMore) {
  const Bytes largest(max_webp_metadata_size, 0x45);
  auto out = write_webp_file(vp8, 8, 8, false, exif_and_xmp(largest, largest));
  ASSERT_TRUE(out);
  // max_webp_metadata_size is even, so neither chunk is padded. The total is the simple file plus
  // 18 for VP8X plus two 8-byte headers and two payloads.
  EXPECT_EQ(out->size(), webp_riff(vp8).size() + 18 + 2 * (8 + max_webp_metadata_size));
  expect_riff_size_matches(*out);

  const Bytes too_large(max_webp_metadata_size + 1, 0x45);
  // A payload one byte over the limit fails with the same message, whether it is the EXIF or the
  // XMP.
  for (auto attempt : {write_webp_file(vp8, 8, 8, false, exif_and_xmp(too_large, std::nullopt)),
                       write_webp_file(vp8, 8, 8, false, exif_and_xmp(Bytes{1}, too_large))}) {
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, "メタデータが大きすぎます");
  }
}

// A profile that only reserves address space: it must be refused before a byte is read.
class UnreadableProfile {
 public:
  // Maps `length` bytes as PROT_NONE with MAP_NORESERVE, which reserves address space with no
  // readable memory. Any read of it faults, so a passing test shows the writer refused by size
  // alone. If mmap fails, memory_ is MAP_FAILED and reserved() returns false.
  explicit UnreadableProfile(std::size_t length)
      : length_(length),
        memory_(mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
  ~UnreadableProfile() {
    if (memory_ != MAP_FAILED) munmap(memory_, length_);
  }
  bool reserved() const { return memory_ != MAP_FAILED; }
  // A span over the first `count` bytes of the mapping; `count` must not exceed length_.
  ByteSpan first(std::size_t count) const { return ByteSpan(static_cast<const std::uint8_t*>(memory_), count); }

 private:
  std::size_t length_;
  void* memory_;
};

TEST(WriteWebpFile, RefusesAnImageWithItsProfileOver4GiBBeforeBuildingIt) {
  const UnreadableProfile profile(std::size_t{1} << 32);
  ASSERT_TRUE(profile.reserved());
  const Bytes image = webp_chunk("VP8L", Bytes(6, 5));
  // 12 RIFF + 18 VP8X + 8 ICCP header + (2^32 - 30) profile + 14 image bytes come to 2^32 + 22, so
  // the output size is refused.
  const auto out = write_webp_file(image, 1, 1, false, {.icc_profile = profile.first((std::size_t{1} << 32) - 30)});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "WebP出力が4GiBを超えます");
  // The image with its profile is judged before the metadata's size.
  const Bytes too_large(max_webp_metadata_size + 1, 0);
  EXPECT_EQ(write_webp_file(image, 1, 1, false, {profile.first((std::size_t{1} << 32) - 30), too_large, std::nullopt})
                .error()
                .message,
            "WebP出力が4GiBを超えます");
  // With an 8-byte profile the total fits, so the EXIF limit is what gets reported. The profile's
  // bytes are still never read, since reading the mapping would fault.
  EXPECT_EQ(write_webp_file(image, 1, 1, false, {profile.first(8), too_large, std::nullopt}).error().message,
            "メタデータが大きすぎます");
}

TEST(WebpImageChunks, DropsTheRiffHeaderVp8xAndIccpAndKeepsEveryOtherChunkInOrder) {
  const Bytes input = webp_riff(
      concat({webp_chunk("VP8X", Bytes(10, 0xEE)), webp_chunk("ICCP", Bytes(3, 1)), webp_chunk("ALPH", Bytes(5, 2)),
              webp_chunk("VP8 ", Bytes(4, 3)), webp_chunk("EXIF", Bytes(1, 4))}));
  // ALPH, VP8 and EXIF stay in input order; only the header, VP8X and ICCP are dropped.
  const auto out = webp_image_chunks(input);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, concat({webp_chunk("ALPH", Bytes(5, 2)), webp_chunk("VP8 ", Bytes(4, 3)),
                          webp_chunk("EXIF", Bytes(1, 4))}));
  const Bytes profile = testing::patterned_bytes(6);
  // Flags 0x30 come from the given profile and transparency, and the canvas is 299 by 199.
  const Bytes expected_vp8x{0x30, 0, 0, 0, 0x2B, 0x01, 0, 0xC7, 0x00, 0};
  EXPECT_EQ(
      *write_webp_file(*out, 300, 200, true, {.icc_profile = ByteSpan(profile)}),
      webp_riff(concat({webp_chunk("VP8X", expected_vp8x), webp_chunk("ICCP", profile), webp_chunk("ALPH", Bytes(5, 2)),
                        webp_chunk("VP8 ", Bytes(4, 3)), webp_chunk("EXIF", Bytes(1, 4))})));
}

TEST(WebpImageChunks, IgnoresTheInputsRiffSize) {
  Bytes input = webp_riff(webp_chunk("VP8L", Bytes(6, 5)));
  // A size field far beyond the data does not stop the chunk walk. The empty body just below is
  // accepted too.
  store_u32(input, 4, 0xFFFFFFFF, Endian::little);
  const auto out = webp_image_chunks(input);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, webp_chunk("VP8L", Bytes(6, 5)));
  EXPECT_TRUE(webp_image_chunks(webp_riff({})));
}

TEST(WebpImageChunks, RefusesMalformedInput) {
  const Bytes simple = webp_riff(vp8);
  Bytes not_riff = simple;
  not_riff[0] = 'r';
  Bytes not_webp = simple;
  not_webp[11] = 'X';
  // A VP8X tag at offset 12 with its payload cut off.
  const Bytes cut_vp8x = concat({text_bytes("RIFF"), {12, 0, 0, 0}, text_bytes("WEBPVP8X"), {10, 0, 0, 0}});
  // The messages tell apart three failures. The first is a bad RIFF/WEBP header. The second is a
  // chunk header cut short: 19 bytes leave 7 of its 8. The third is a declared length the data
  // cannot hold, including 5 payload bytes with no pad byte, 4 declared with only 3 present, and
  // 0xFFFFFFFF.
  const struct {
    Bytes input;
    const char* message;
  } cases[] = {
      {{}, "WebPコンテナが不正です"},
      {text_bytes("RIFF\0\0\0\0WEB"), "WebPコンテナが不正です"},
      {concat({text_bytes("RIFX"), Bytes(4, 0), text_bytes("WEBP")}), "WebPコンテナが不正です"},
      {concat({text_bytes("RIFF"), Bytes(4, 0), text_bytes("WEBQ")}), "WebPコンテナが不正です"},
      {not_riff, "WebPコンテナが不正です"},
      {not_webp, "WebPコンテナが不正です"},
      {webp_riff(text_bytes("VP8 ")), "WebPチャンクが不正です"},
      {webp_riff(concat({webp_chunk("VP8 ", Bytes(2, 0)), text_bytes("EXIF\1\0\0")})), "WebPチャンクが不正です"},
      {Bytes(simple.begin(), simple.begin() + 19), "WebPチャンクが不正です"},
      {Bytes(simple.begin(), simple.begin() + 20), "WebPチャンク長が不正です"},
      {cut_vp8x, "WebPチャンク長が不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{5, 0, 0, 0}, Bytes(5, 0)})), "WebPチャンク長が不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{4, 0, 0, 0}, Bytes(3, 0)})), "WebPチャンク長が不正です"},
      {webp_riff(concat({text_bytes("VP8 "), Bytes{0xFF, 0xFF, 0xFF, 0xFF}})), "WebPチャンク長が不正です"},
  };
  for (const auto& c : cases) {
    const auto out = webp_image_chunks(c.input);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
  }
}

// The reserve is never below the written overhead. An even 40-byte XMP is counted as 8 + 41, plus
// 18 for VP8X, giving 79 against the 12 + 18 + 48 = 78 written: 1 above. Even EXIF and XMP with
// transparency reserve 146 against 126 written: 20 above. The cases with only a profile, or
// nothing, match exactly.
TEST(WebpSearchReserve, CoversTheFileAroundTheImageExactlyButForEachExifAndXmp) {
  const Bytes odd = testing::patterned_bytes(41);
  const Bytes even = testing::patterned_bytes(40);
  const Bytes empty;
  const Bytes lossy_alpha = concat({webp_chunk("ALPH", {1}), vp8});
  const struct {
    const char* name;
    WebpMetadata metadata;
    bool transparency;
    std::uint64_t reserve;
    std::uint64_t above_the_file;
  } cases[] = {
      {"nothing", {}, false, 12, 0},
      {"transparency", {}, true, 12 + 18, 0},
      {"empty profile", {.icc_profile = ByteSpan(empty)}, true, 12 + 18, 0},
      {"odd profile", {.icc_profile = ByteSpan(odd)}, false, 12 + 18 + 8 + 42, 0},
      {"even profile with transparency", {.icc_profile = ByteSpan(even)}, true, 12 + 18 + 8 + 40, 0},
      {"odd EXIF", {.exif = ByteSpan(odd)}, false, 12 + 8 + 42 + 18, 0},
      {"even XMP", {.xmp = ByteSpan(even)}, false, 12 + 8 + 41 + 18, 1},
      {"EXIF and XMP with transparency",
       {.exif = ByteSpan(even), .xmp = ByteSpan(even)},
       true,
       12 + 18 + 2 * (8 + 41) + 18,
       20},
      {"all", {ByteSpan(odd), ByteSpan(odd), ByteSpan(odd)}, false, 12 + 18 + 3 * (8 + 42) + 18, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webp_search_reserve(c.metadata, c.transparency), c.reserve);
    const Bytes& image = c.transparency ? lossy_alpha : vp8;
    const auto file = write_webp_file(image, 8, 8, c.transparency, c.metadata);
    ASSERT_TRUE(file);
    // Reserve minus the bytes the writer added around the image.
    EXPECT_EQ(c.reserve - (file->size() - image.size()), c.above_the_file);
  }
}

// Fills the pixels with a repeating pattern, then encodes them as lossless RGBA or as lossy RGB at
// quality 80. The libwebp buffer is copied into Bytes and freed with WebPFree.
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

TEST(WriteWebpFile, RealFilesPassOutsideCheckers) {
  // The extra zero byte gives the EXIF an odd length, so the padding path runs.
  const Bytes exif = concat({testing::exif_with_orientation(6), {0}});  // odd length: padded
  const Bytes xmp = testing::minimal_xmp();
  for (bool alpha : {false, true}) {
    // Strips the encoder's container so the chunks can be wrapped again with metadata.
    auto image = webp_image_chunks(encode_test_webp(33, 17, alpha));
    ASSERT_TRUE(image) << image.error().message;
    auto out = write_webp_file(std::move(*image), 33, 17, alpha, exif_and_xmp(exif, xmp));
    ASSERT_TRUE(out) << out.error().message;
    // The payload read back excludes the pad byte and equals the input.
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
      // -s -s -s prints bare values and -n prints them as numbers, one line per tag in the order
      // asked.
      const auto tags = testing::run_command("exiftool -s -s -s -n -Orientation -XMP:Rating " + file.path());
      EXPECT_EQ(tags.output, "6\n4\n") << "alpha " << alpha;
    }
  }
}

TEST(FindWebpChunk, ReturnsThePayloadOfTheRequestedChunk) {
  const Bytes icc = {1, 2, 3};
  const Bytes xmp = text_bytes("<x:xmpmeta/>");
  // 0x24 sets the ICC and XMP bits, matching the ICCP and XMP chunks present.
  const Bytes file = webp_riff(concat({vp8x(0x24), webp_chunk("ICCP", icc), vp8, webp_chunk("XMP ", xmp)}));
  EXPECT_EQ(profile_of(find_webp_chunk(file, fourcc("ICCP"))), icc);
  EXPECT_EQ(profile_of(find_webp_chunk(file, fourcc("XMP "))), xmp);
  // An absent chunk is success with an empty optional.
  auto exif = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_TRUE(exif);
  EXPECT_FALSE(exif->has_value());
  // A simple file without any metadata.
  auto simple = find_webp_chunk(webp_riff(vp8), fourcc("ICCP"));
  ASSERT_TRUE(simple);
  EXPECT_FALSE(simple->has_value());
}

TEST(FindWebpChunk, LaterVp8xDecidesTheIccFlag) {
  // The first VP8X claims ICC and the second claims none. With no ICCP present the lookup still
  // succeeds, so the last VP8X counts.
  const Bytes file = webp_riff(concat({vp8x(0x20), vp8x(0x00), vp8}));
  EXPECT_TRUE(find_webp_chunk(file, fourcc("XMP ")));
}

TEST(FindWebpChunk, TypesAreCaseSensitive) {
  // A chunk typed "xmp " does not match "XMP ".
  const Bytes file = webp_riff(concat({vp8x(0x04), vp8, webp_chunk("xmp ", {1})}));
  auto found = find_webp_chunk(file, fourcc("XMP "));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

TEST(FindWebpChunk, AcceptsAPayloadOfExactly16MiB) {
  // A payload of exactly max_webp_metadata_size is accepted.
  const Bytes file = webp_riff(concat({vp8x(0x08), vp8, webp_chunk("EXIF", Bytes(max_webp_metadata_size, 1))}));
  auto found = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->size(), max_webp_metadata_size);
}

TEST(FindWebpChunk, RefusesBrokenFiles) {
  // The RIFF size must equal the file size minus 8 exactly; one less or one more fails.
  Bytes short_riff = webp_riff(vp8);
  store_u32(short_riff, 4, *load_u32le(short_riff, 4) - 1, Endian::little);
  Bytes long_riff = webp_riff(vp8);
  store_u32(long_riff, 4, *load_u32le(long_riff, 4) + 1, Endian::little);
  Bytes wrong_form = webp_riff(vp8);
  wrong_form[8] = 'A';
  Bytes not_riff = webp_riff(vp8);
  not_riff[3] = 'X';
  // Eleven bytes, one short of the 12-byte RIFF/WEBP header.
  const Bytes eleven_bytes = {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'E', 'B'};
  struct Case {
    const char* name;
    Bytes data;
    FourCC type;
    const char* message;
  };
  // VP8X must be exactly 10 bytes: both 9 plus a separate pad byte and 12 fail. The ICC flag and
  // ICCP chunk must agree whatever type is asked for, and a simple file may carry no ICCP. A
  // requested chunk found twice is refused.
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
  // EXIF one byte over the limit is refused when EXIF is requested.
  const Bytes file = webp_riff(concat({vp8x(0x08), vp8, webp_chunk("EXIF", Bytes(max_webp_metadata_size + 1, 1))}));
  auto found = find_webp_chunk(file, fourcc("EXIF"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "WebPメタデータが重複または大きすぎます");
  // Another chunk of that size is no concern of an ICC lookup.
  EXPECT_TRUE(find_webp_chunk(file, fourcc("ICCP")));
}

}  // namespace
}  // namespace tosvik
