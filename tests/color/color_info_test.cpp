/*
 * Checks read_color_info, which picks a reader from the file name's extension and returns a
 * ColorInfo: an embedded RGB ICC profile, a derived profile built from colour tags, and, for PNG,
 * the colour chunks kept with it. JPEG, TIFF and WebP yield their embedded profile, with WebP
 * falling back to the built-in sRGB. PNG is judged by cICP first, then iCCP, then sRGB, then gAMA
 * with cHRM. HEIF and AVIF use colr boxes in the primary item's association order. Each case
 * checks the resulting fields or the exact error text, including limits on profile size.
 */
#include "color/color_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "color/icc_profiles.hpp"
#include "common/color_files.hpp"
#include "common/test_profiles.hpp"

namespace tosvik {
namespace {

using test::RawChunk;
using test::without_creation_time;

// Shared expected messages; errors are compared with EXPECT_EQ, so these must match the reader's
// text exactly.
const std::string kInvalid = "色情報が不正または未対応です。推測による色変換は行いません";
const std::string kOneOfGamaChrm = "gAMA/cHRMだけでは色空間を確定できません";

// Four big-endian bytes per value, the order PNG uses for gAMA and cHRM.
Bytes be32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) append_u32be(out, v);
  return out;
}

// cHRM values are scaled by 100000: white 0.3127, 0.329; red 0.64, 0.33; green 0.30, 0.60; blue
// 0.15, 0.06.
const Bytes kSrgbChrm = be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
// 45455 / 100000 is about 1/2.2, the encoding exponent.
const Bytes kGamma22 = be32s({45455});

Bytes srgb_bytes() { return *srgb_icc_profile(); }

// The array parameter accepts only a four-letter literal plus its terminator, and builds the
// PngChunk a result is expected to keep.
PngChunk kept(const char (&type)[5], const Bytes& data) { return PngChunk{fourcc(type), data}; }

void expect_error(const Result<ColorInfo>& result, const std::string& message) {
  ASSERT_FALSE(result) << "expected: " << message;
  EXPECT_EQ(result.error().message, message);
}

// Creation time is stripped from both profiles, so only the rest has to match the built-in sRGB.
void expect_derived_srgb(const ColorInfo& info) {
  ASSERT_TRUE(info.derived_profile);
  EXPECT_EQ(without_creation_time(*info.derived_profile), without_creation_time(srgb_bytes()));
}

TEST(ReadColorInfo, ExtensionPicksTheRule) {
  const Bytes adobe = test::adobe_rgb_profile();
  const Bytes jpeg = test::jpeg_file(&adobe);
  // Extensions match in any letter case and after any directories.
  for (const char* path : {"photo.JPG", "a/b/photo.jpeg", "x.JpEg"}) {
    auto info = read_color_info(path, jpeg);
    ASSERT_TRUE(info) << path << ": " << info.error().message;
    EXPECT_EQ(info->icc_profile, adobe) << path;
  }
  // No rule, no error, nothing read: whatever the bytes.
  const Bytes png = test::png_file({{"sRGB", {0}}});
  // A bare ".png", a trailing dot, no extension, an unknown extension, "..", non-UTF-8 bytes and
  // an empty path all select no reader. Each gives an empty ColorInfo even for a PNG with an sRGB
  // chunk.
  for (const char* path : {".png", "dir/.png", "name.", "noextension", "picture.bmp", "dir/..", "x.\xff\xfe", ""}) {
    auto info = read_color_info(path, png);
    ASSERT_TRUE(info) << path;
    EXPECT_EQ(*info, ColorInfo{}) << path;
  }
  // With no reader the bytes are never looked at, so three junk bytes still succeed.
  EXPECT_TRUE(read_color_info("image.bmp", Bytes{1, 2, 3}));
  // The dot in the directory name is ignored; only the last component's "PNG" counts.
  auto upper = read_color_info("dir.x/IMAGE.PNG", png);
  ASSERT_TRUE(upper);
  expect_derived_srgb(*upper);
}

TEST(ReadColorInfo, JpegAndTiffCarryOnlyTheirEmbeddedProfile) {
  const Bytes p3 = test::display_p3_profile();
  auto jpeg = read_color_info("a.jpg", test::jpeg_file(&p3));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->icc_profile, p3);
  // JPEG never produces a derived profile.
  EXPECT_FALSE(jpeg->derived_profile);
  auto untagged_jpeg = read_color_info("a.jpg", test::jpeg_file());
  ASSERT_TRUE(untagged_jpeg);
  EXPECT_EQ(*untagged_jpeg, ColorInfo{});
  expect_error(read_color_info("a.jpg", Bytes{0x00, 0x01}), "JPEGヘッダーが不正です");
  const Bytes cmyk = test::cmyk_profile();
  // A CMYK profile is refused rather than ignored.
  expect_error(read_color_info("a.jpg", test::jpeg_file(&cmyk)), "RGB以外のICCプロファイルは変換対象外です");

  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "BigTIFF" : "classic TIFF");
    auto tiff = read_color_info("scan.tif", test::tiff_file(&p3, big));
    ASSERT_TRUE(tiff) << tiff.error().message;
    EXPECT_EQ(tiff->icc_profile, p3);
    EXPECT_FALSE(tiff->derived_profile);
    // The four-letter ".TIFF" extension selects the TIFF reader too.
    auto untagged = read_color_info("scan.TIFF", test::tiff_file(nullptr, big));
    ASSERT_TRUE(untagged);
    EXPECT_EQ(*untagged, ColorInfo{});
  }
  const Bytes gray = test::gray_profile();
  // A grey profile is refused like CMYK.
  expect_error(read_color_info("g.tiff", test::tiff_file(&gray)), "RGB以外のICCプロファイルは変換対象外です");
}

// Offset of the value field of `tag` in the first directory of a little-endian classic TIFF.
std::size_t classic_tiff_value_offset(const Bytes& tiff, std::uint16_t tag) {
  // The first-directory offset sits at byte 4. Each entry is 12 bytes: tag 2, type 2, count 4,
  // then the value field at +8. A result of 0 means not found, since no value field can lie inside
  // the 8-byte header.
  const std::uint32_t directory = *load_u32le(tiff, 4);
  const std::uint16_t count = *load_u16le(tiff, directory);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if (*load_u16le(tiff, entry) == tag) return entry + 8;
  }
  return 0;
}

TEST(ReadColorInfo, TiffProfileTagThatCannotBeReadIsNoProfile) {
  const Bytes profile = test::adobe_rgb_profile();
  Bytes tiff = test::tiff_file(&profile);
  ASSERT_EQ(tiff[0], 'I');
  // 34675 is the TIFF ICC profile tag.
  const std::size_t value = classic_tiff_value_offset(tiff, 34675);
  ASSERT_NE(value, 0u);
  store_u32(tiff, value, 0x7FFFFF00, Endian::little);  // the profile's bytes lie past the end
  auto info = read_color_info("broken.tif", tiff);
  ASSERT_TRUE(info) << info.error().message;
  // An unreadable profile tag yields an empty ColorInfo, not an error.
  EXPECT_EQ(*info, ColorInfo{});
}

TEST(ReadColorInfo, TiffThatCannotBeOpenedFailsWithTheDecodersText) {
  auto junk = read_color_info("junk.tif", Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 0});
  ASSERT_FALSE(junk);
  // The TIFF library's own text is passed through.
  EXPECT_NE(junk.error().message.find("Not a TIFF"), std::string::npos) << junk.error().message;
  EXPECT_FALSE(read_color_info("empty.tiff", {}));
}

TEST(ReadColorInfo, ProfileOverSixteenMebibytesIsRefused) {
  Bytes huge = test::adobe_rgb_profile();
  // One byte over max_color_profile_size, padded with zeros, is refused on size alone.
  huge.resize(max_color_profile_size + 1, 0);
  expect_error(read_color_info("big.tif", test::tiff_file(&huge)), "ICCサイズが上限を超えています");
  // Exactly at the limit the size passes and the profile itself is judged (and opens).
  huge.resize(max_color_profile_size);
  auto at_limit = read_color_info("big.tif", test::tiff_file(&huge));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->icc_profile->size(), max_color_profile_size);
}

TEST(ReadColorInfo, WebpProfileOrBuiltInSrgb) {
  const Bytes adobe = test::adobe_rgb_profile();
  auto tagged = read_color_info("a.webp", test::webp_file(&adobe));
  ASSERT_TRUE(tagged) << tagged.error().message;
  EXPECT_EQ(tagged->icc_profile, adobe);
  EXPECT_FALSE(tagged->derived_profile);
  // An untagged WebP gets the built-in sRGB as a derived profile and carries no PNG chunks.
  auto plain = read_color_info("a.WEBP", test::webp_file(nullptr));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(plain->icc_profile);
  expect_derived_srgb(*plain);
  EXPECT_TRUE(plain->png_color_chunks.empty());
  expect_error(read_color_info("a.webp", test::webp_file(nullptr, true)), "WebP ICCフラグとチャンクが一致しません");
  // Four bytes are too short for a WebP header.
  expect_error(read_color_info("a.webp", Bytes{'R', 'I', 'F', 'F'}), "WebPヘッダーが不正です");
  const Bytes cmyk = test::cmyk_profile();
  expect_error(read_color_info("a.webp", test::webp_file(&cmyk)), "RGB以外のICCプロファイルは変換対象外です");
}

TEST(ReadColorInfoPng, CicpWinsOverEverythingAndKeepsAllColourChunks) {
  const Bytes adobe = test::adobe_rgb_profile();
  const Bytes png = test::png_file({{"gAMA", kGamma22},
                                    {"iCCP", test::iccp_payload(adobe)},
                                    {"cICP", {12, 13, 0, 1}},
                                    {"sRGB", {0}},
                                    {"cHRM", kSrgbChrm}});
  auto info = read_color_info("p3.png", png);
  ASSERT_TRUE(info) << info.error().message;
  // cICP wins even over an iCCP chunk, whose profile is not returned.
  EXPECT_FALSE(info->icc_profile);
  ASSERT_TRUE(info->derived_profile);
  EXPECT_EQ(*info->derived_profile, *icc_from_cicp(12, 13));
  // Every colour chunk except iCCP is kept, in file order.
  EXPECT_EQ(info->png_color_chunks, (std::vector<PngChunk>{kept("gAMA", kGamma22), kept("cICP", {12, 13, 0, 1}),
                                                           kept("sRGB", {0}), kept("cHRM", kSrgbChrm)}));
  // Primaries 1 with transfer 13 must give the built-in sRGB profile.
  auto srgb = read_color_info("s.png", test::png_file({{"cICP", {1, 13, 0, 1}}}));
  ASSERT_TRUE(srgb);
  expect_derived_srgb(*srgb);
}

TEST(ReadColorInfoPng, CicpMustDescribeFullRangeRgb) {
  const Bytes iccp = test::iccp_payload(test::adobe_rgb_profile());
  struct Case {
    const char* name;
    Bytes cicp;
    std::string message;
  };
  // cICP must be exactly 4 bytes with matrix 0 and full-range flag 1. Unsupported transfer and
  // primaries are named in the message. Each case also carries a valid iCCP, so cICP is judged
  // first and its error is not masked.
  const Case cases[] = {
      {"matrix 1", {1, 13, 1, 1}, kInvalid},
      {"narrow range", {1, 13, 0, 0}, kInvalid},
      {"three bytes", {1, 13, 0}, kInvalid},
      {"five bytes", {1, 13, 0, 1, 0}, kInvalid},
      {"PQ transfer", {9, 16, 0, 1}, "HDRまたは未対応の伝達特性です: CICP transfer=16"},
      {"unknown primaries", {2, 13, 0, 1}, "未対応の色域です: CICP primaries=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(read_color_info("a.png", test::png_file({{"iCCP", iccp}, {"cICP", c.cicp}})), c.message);
  }
  // Only the first cICP counts.
  auto first = read_color_info("a.png", test::png_file({{"cICP", {1, 8, 0, 1}}, {"cICP", {1, 13, 1, 0}}}));
  ASSERT_TRUE(first) << first.error().message;
  // The second cICP (matrix 1, narrow range) would be invalid, but it is never checked.
  EXPECT_EQ(*first->derived_profile, *icc_from_cicp(1, 8));
}

TEST(ReadColorInfoPng, EmbeddedProfileIsKeptAndNoChunkTravels) {
  const Bytes adobe = test::adobe_rgb_profile();
  auto info = read_color_info("a.png",
                              test::png_file({{"iCCP", test::iccp_payload(adobe)}, {"sRGB", {0}}, {"gAMA", kGamma22}}));
  ASSERT_TRUE(info) << info.error().message;
  // iCCP beats sRGB and gAMA, and with an embedded profile no chunks are kept.
  EXPECT_EQ(info->icc_profile, adobe);
  EXPECT_FALSE(info->derived_profile);
  EXPECT_TRUE(info->png_color_chunks.empty());
  // The embedded profile wins even over a broken sRGB chunk, which is never looked at.
  auto broken_srgb = read_color_info("a.png", test::png_file({{"iCCP", test::iccp_payload(adobe)}, {"sRGB", {9}}}));
  ASSERT_TRUE(broken_srgb);
  EXPECT_EQ(broken_srgb->icc_profile, adobe);
  const Bytes cmyk = test::cmyk_profile();
  expect_error(read_color_info("a.png", test::png_file({{"iCCP", test::iccp_payload(cmyk)}})),
               "RGB以外のICCプロファイルは変換対象外です");
}

TEST(ReadColorInfoPng, UnreadableIccpChunkIsAnErrorNotUntagged) {
  Bytes bad_method = test::iccp_payload(test::adobe_rgb_profile());
  bad_method[4] = 1;  // compression method byte after "icc\0"
  // Each unreadable form is an error, also when a valid sRGB chunk follows that could otherwise
  // have been used.
  const Bytes cases[] = {
      {'i', 'c', 'c', 0, 0, 1, 2, 3, 4},  // not a zlib stream
      bad_method,
      test::iccp_payload({}),  // inflates to nothing
  };
  for (const Bytes& iccp : cases) {
    expect_error(read_color_info("a.png", test::png_file({{"iCCP", iccp}})), kInvalid);
    expect_error(read_color_info("a.png", test::png_file({{"iCCP", iccp}, {"sRGB", {0}}})), kInvalid);
  }
  // With a cICP the profile is not wanted anyway.
  auto cicp = read_color_info("a.png", test::png_file({{"iCCP", cases[0]}, {"cICP", {1, 13, 0, 1}}}));
  ASSERT_TRUE(cicp) << cicp.error().message;
  expect_derived_srgb(*cicp);
}

TEST(ReadColorInfoPng, SrgbChunkGivesTheBuiltInProfile) {
  auto info = read_color_info(
      "a.png", test::png_file({{"gAMA", kGamma22}, {"sRGB", {0}}, {"cHRM", kSrgbChrm}, {"tEXt", {'a', 0, 'b'}}}));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(info->icc_profile);
  expect_derived_srgb(*info);
  EXPECT_EQ(info->png_color_chunks,
            (std::vector<PngChunk>{kept("gAMA", kGamma22), kept("sRGB", {0}), kept("cHRM", kSrgbChrm)}));
  // Rendering intents 0..3 are accepted; intent 4, a 2-byte chunk and an empty chunk are refused.
  for (std::uint8_t intent : {1, 2, 3}) EXPECT_TRUE(read_color_info("a.png", test::png_file({{"sRGB", {intent}}})));
  expect_error(read_color_info("a.png", test::png_file({{"sRGB", {4}}})), kInvalid);
  expect_error(read_color_info("a.png", test::png_file({{"sRGB", {0, 0}}})), kInvalid);
  expect_error(read_color_info("a.png", test::png_file({{"sRGB", {}}})), kInvalid);
}

TEST(ReadColorInfoPng, GammaAndChromaticitiesBuildAProfile) {
  auto info = read_color_info("a.png", test::png_file({{"cHRM", kSrgbChrm}, {"gAMA", kGamma22}}));
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_TRUE(info->derived_profile);
  // The profile built from gAMA and cHRM must pass the same RGB check used for embedded profiles.
  EXPECT_TRUE(validate_rgb_icc(*info->derived_profile));
  const auto xy = test::profile_chromaticities(*info->derived_profile);
  const double expected[8] = {0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(xy[i], expected[i], 2e-4);
  // Stored 45455 is the encoding exponent 1/2.2; the profile decodes with about 2.2.
  EXPECT_NEAR(test::profile_curve_at(*info->derived_profile, 0.5f), std::pow(0.5, 100000.0 / 45455), 1e-3);
  // The kept chunks follow file order, cHRM before gAMA.
  EXPECT_EQ(info->png_color_chunks, (std::vector<PngChunk>{kept("cHRM", kSrgbChrm), kept("gAMA", kGamma22)}));
}

TEST(ReadColorInfoPng, GammaAndChromaticitiesMustBeCompleteAndValid) {
  Bytes zero_white_y = kSrgbChrm;
  // Offset 4 is white y, the second value.
  store_u32(zero_white_y, 4, 0, Endian::big);
  Bytes red_outside = kSrgbChrm;
  store_u32(red_outside, 8, 90000, Endian::big);  // red x + y = 1.23
  struct Case {
    const char* name;
    std::vector<RawChunk> chunks;
    std::string message;
  };
  // Either chunk alone gives its own message; any defect in a complete pair gives kInvalid. gAMA
  // must be exactly 4 bytes and cHRM exactly 32.
  const Case cases[] = {
      {"only gAMA", {{"gAMA", kGamma22}}, kOneOfGamaChrm},
      {"only cHRM", {{"cHRM", kSrgbChrm}}, kOneOfGamaChrm},
      {"gamma 0", {{"gAMA", be32s({0})}, {"cHRM", kSrgbChrm}}, kInvalid},
      {"gAMA of 3 bytes", {{"gAMA", {0, 0xb1, 0x8f}}, {"cHRM", kSrgbChrm}}, kInvalid},
      {"gAMA of 5 bytes", {{"gAMA", {0, 0, 0xb1, 0x8f, 0}}, {"cHRM", kSrgbChrm}}, kInvalid},
      {"cHRM of 31 bytes", {{"gAMA", kGamma22}, {"cHRM", Bytes(kSrgbChrm.begin(), kSrgbChrm.end() - 1)}}, kInvalid},
      {"white y 0", {{"gAMA", kGamma22}, {"cHRM", zero_white_y}}, kInvalid},
      {"red outside", {{"gAMA", kGamma22}, {"cHRM", red_outside}}, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(read_color_info("a.png", test::png_file(c.chunks)), c.message);
  }
}

TEST(ReadColorInfoPng, UntaggedPngKeepsNothing) {
  // A PNG with only non-colour chunks keeps nothing.
  auto info = read_color_info("a.png", test::png_file({{"tEXt", {'k', 0, 'v'}}}));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(*info, ColorInfo{});
}

TEST(ReadColorInfoPng, ChunkAndDecoderErrorsPassThrough) {
  Bytes bad_crc = test::png_file({{"sRGB", {0}}});
  bad_crc[33 + 8] ^= 1;  // the sRGB chunk's data byte, after signature and IHDR
  auto crc = read_color_info("a.png", bad_crc);
  ASSERT_FALSE(crc);
  EXPECT_FALSE(crc.error().message.empty());
  auto not_png = read_color_info("a.png", Bytes{1, 2, 3});
  ASSERT_FALSE(not_png);
  EXPECT_FALSE(not_png.error().message.empty());
  // An iCCP that would inflate past 16 MiB stops the decoder.
  auto large =
      read_color_info("a.png", test::png_file({{"iCCP", test::iccp_payload(Bytes(max_color_profile_size + 1, 1))}}));
  ASSERT_FALSE(large);
  EXPECT_FALSE(large.error().message.empty());
}

TEST(ReadHeifColorInfo, ColrBoxesInAssociationOrder) {
  using namespace test;
  const Bytes adobe = adobe_rgb_profile();
  const Bytes p3 = display_p3_profile();
  auto two_profiles =
      read_color_info("a.avif", heif_file(concat({colr_icc("prof", adobe), colr_icc("prof", p3)}), {1, 2}));
  ASSERT_TRUE(two_profiles) << two_profiles.error().message;
  EXPECT_EQ(two_profiles->icc_profile, p3);
  // Association order, not box order, decides which is later.
  auto reversed = read_color_info("a.heic", heif_file(concat({colr_icc("prof", adobe), colr_icc("rICC", p3)}), {2, 1}));
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->icc_profile, adobe);

  // nclx arguments are primaries then transfer. Transfer 2 is unspecified, so nothing is derived.
  auto unspecified_transfer = read_color_info("a.avif", heif_file(colr_nclx(1, 2), {1}));
  ASSERT_TRUE(unspecified_transfer);
  EXPECT_EQ(*unspecified_transfer, ColorInfo{});
  // Primaries 2 here only leaves the pair unspecified, whereas in a PNG cICP it is an error.
  auto unspecified_primaries = read_color_info("a.avif", heif_file(colr_nclx(2, 13), {1}));
  ASSERT_TRUE(unspecified_primaries);
  EXPECT_EQ(*unspecified_primaries, ColorInfo{});

  auto srgb = read_color_info("a.avif", heif_file(colr_nclx(1, 13), {1}));
  ASSERT_TRUE(srgb);
  expect_derived_srgb(*srgb);
  EXPECT_TRUE(srgb->png_color_chunks.empty());

  // An ICC colr wins over nclx in either association order.
  for (auto order : {std::initializer_list<std::uint8_t>{1, 2}, {2, 1}}) {
    auto both = read_color_info("a.heif", heif_file(concat({colr_icc("prof", adobe), colr_nclx(12, 13)}), order));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->icc_profile, adobe);
    EXPECT_FALSE(both->derived_profile);
  }
  // A later pair replaces an earlier one, unless it leaves something unspecified.
  auto replaced = read_color_info("a.avif", heif_file(concat({colr_nclx(9, 8), colr_nclx(12, 13)}), {1, 2}));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced->derived_profile, *icc_from_cicp(12, 13));
  // The later pair has unspecified primaries, so the earlier 9, 8 stays.
  auto kept_pair = read_color_info("a.avif", heif_file(concat({colr_nclx(9, 8), colr_nclx(2, 13)}), {1, 2}));
  ASSERT_TRUE(kept_pair);
  EXPECT_EQ(*kept_pair->derived_profile, *icc_from_cicp(9, 8));
  // Properties of other kinds, and colr boxes not associated with the primary item, are ignored.
  auto unassociated = read_color_info("a.avif", heif_file(concat({ispe(16, 16), colr_nclx(9, 16)}), {1}));
  ASSERT_TRUE(unassociated);
  EXPECT_EQ(*unassociated, ColorInfo{});
}

TEST(ReadHeifColorInfo, RefusesColrItCannotRead) {
  using namespace test;
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // Shorter than the 4-byte colour type gives a size error. An nclx needs 11 bytes: type 4, three
  // 16-bit values, one byte; 10 bytes is truncated. An unknown type, PQ transfer, unknown
  // primaries, an empty or non-RGB ICC and a missing meta box each have their own message.
  const Case cases[] = {
      {"payload of 3 bytes", heif_file(box("colr", text_bytes("ncl")), {1}), "色指定サイズが不正です"},
      {"empty payload", heif_file(box("colr", Bytes{}), {1}), "色指定サイズが不正です"},
      {"nclx of 10 bytes", heif_file(box("colr", {text_bytes("nclx"), u16(1), u16(13), u16(0)}), {1}),
       "nclxが途切れています"},
      {"other colour type", heif_file(box("colr", text_bytes("abcd")), {1}), "未対応の画像色指定です"},
      {"PQ transfer", heif_file(colr_nclx(9, 16), {1}), "HDRまたは未対応の伝達特性です: CICP transfer=16"},
      {"unknown primaries", heif_file(colr_nclx(5, 13), {1}), "未対応の色域です: CICP primaries=5"},
      {"prof without bytes", heif_file(colr_icc("prof", {}), {1}),
       "ICCプロファイルを開けません: Requested data is empty or does not exist."},
      {"prof not RGB", heif_file(colr_icc("prof", cmyk_profile()), {1}), "RGB以外のICCプロファイルは変換対象外です"},
      {"no meta box", concat({ftyp(), box("mdat", Bytes{})}), "必要な画像ボックスがありません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(read_color_info("x.avif", c.file), c.message);
  }
  // nclx of exactly 11 bytes is complete; its matrix and range are not looked at.
  auto eleven =
      read_heif_color_info(heif_file(box("colr", {text_bytes("nclx"), u16(1), u16(13), u16(99), u8(0)}), {1}));
  ASSERT_TRUE(eleven) << eleven.error().message;
  expect_derived_srgb(*eleven);
  // An oversized colr fails before its content is looked at.
  Bytes huge(max_color_profile_size + 1 - 4, 0);
  expect_error(read_heif_color_info(heif_file(colr_icc("prof", huge), {1})), "色指定サイズが不正です");
  huge.resize(max_color_profile_size - 4);
  auto at_limit = read_heif_color_info(heif_file(colr_icc("prof", huge), {1}));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->icc_profile->size(), max_color_profile_size - 4);
}

TEST(ReadHeifColorInfo, FilesWrittenByTheAvifLibrary) {
  // Written by the AVIF library with nclx primaries 12 and transfer 13.
  const Bytes p3_file = test::avif_file(12, 13);
  ASSERT_FALSE(p3_file.empty());
  auto p3 = read_color_info("p3.avif", p3_file);
  ASSERT_TRUE(p3) << p3.error().message;
  EXPECT_EQ(*p3->derived_profile, *icc_from_cicp(12, 13));
  // Primaries and transfer both unspecified give an empty ColorInfo.
  auto unspecified = read_color_info("u.avif", test::avif_file(2, 2));
  ASSERT_TRUE(unspecified) << unspecified.error().message;
  EXPECT_EQ(*unspecified, ColorInfo{});
  const Bytes adobe = test::adobe_rgb_profile();
  // With an ICC profile embedded, the profile is returned and nothing is derived.
  auto tagged = read_color_info("t.avif", test::avif_file(1, 13, &adobe));
  ASSERT_TRUE(tagged) << tagged.error().message;
  EXPECT_EQ(tagged->icc_profile, adobe);
  EXPECT_FALSE(tagged->derived_profile);
}

}  // namespace
}  // namespace tosvik
