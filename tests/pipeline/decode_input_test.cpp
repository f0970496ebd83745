/*
 * Checks decode_input end to end: which decoder a file's extension or content sends it to, and the
 * pixel layout and size it comes out with. It also covers which colour spaces are refused, and how
 * EXIF, XMP, ICC and orientation data are carried, or marked when they cannot be. Most cases write
 * fixture bytes to a temporary file so that the name takes part. Some helpers patch those bytes
 * first: they put a chunk into a PNG or WebP, or enlarge a HEIF's stated size. The bool argument
 * decides whether a .jpg may be decoded reduced toward the target.
 */
#include "pipeline/decode_input.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "common/image_fixtures.hpp"
#include "common/test_profiles.hpp"
#include "imaging/orientation.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/fourcc.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/jpeg_icc.hpp"
#include "metadata/png_chunks.hpp"
#include "pipeline/memory_budget.hpp"

namespace tosvik {
namespace {

// These are the quadrant colours of testing::quadrant_image as quadrant_colors reports them when
// nothing is turned or mirrored.
const std::vector<std::uint32_t> kUpright{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
// The error text is compared exactly, so any text added to it would fail the HEIF limit case.
constexpr const char* kPixelLimit = "画像の展開サイズが上限（512MiB）を超えています";

// The name's extension reaches decode_input along with the file; the defaults allow a reduced
// decode and pass a target of 0.
Result<DecodedImage> decode_file(const std::string& name, ByteSpan bytes, bool allow = true, std::uint32_t target = 0) {
  return decode_input(testing::write_temp_file(name, bytes), allow, target);
}

// The PNG with `chunk` put in front of its IEND chunk.
Bytes with_png_chunk(Bytes png, const FourCC& type, ByteSpan data) {
  // A PNG's last 12 bytes are its empty IEND chunk (length, type and CRC), so the input must end
  // with IEND; the new chunk goes just before it.
  Bytes iend(png.end() - 12, png.end());
  png.resize(png.size() - 12);
  EXPECT_TRUE(append_png_chunk(png, type, data));
  png.insert(png.end(), iend.begin(), iend.end());
  return png;
}

// The WebP with one more chunk at its end and the RIFF size fixed.
Bytes with_webp_chunk(Bytes webp, const char* type, ByteSpan payload) {
  // The stored chunk size is the unpadded payload length; an odd payload gets one zero pad byte
  // after it.
  webp.insert(webp.end(), type, type + 4);
  append_u32le(webp, static_cast<std::uint32_t>(payload.size()));
  append_bytes(webp, payload);
  if (payload.size() % 2 == 1) webp.push_back(0);
  // The RIFF size at offset 4 counts everything after its own field, which is the file size less
  // 8.
  store_u32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8), Endian::little);
  return webp;
}

// Returns data.size() when the text is absent, which callers test before using the offset.
std::size_t find_text(const Bytes& data, const char* text) {
  auto at = std::search(data.begin(), data.end(), text, text + std::strlen(text));
  return static_cast<std::size_t>(at - data.begin());
}

// The 36 bytes fill 4 x 3 pixels at three 8-bit samples each, just as 600 bytes fill the 20 x 10
// case further down.
Bytes small_png() { return testing::encode_png({4, 3, 2, 8, Bytes(36, 90), {}, {}}); }

// Only a last extension after a non-empty stem counts, in any ASCII case: .tif alone, x/.. and
// a.tif.png are not TIFF, but photo.jpg.tif is.
TEST(IsTiffPath, ExtensionTifOrTiffInAnyAsciiCase) {
  struct Case {
    const char* path;
    bool tiff;
  } cases[] = {
      {"a.tif", true},      {"dir/B.TIFF", true}, {"c.TiF", true}, {".tif", false},
      {"a.tif.png", false}, {"tif", false},       {"a.", false},   {"a.\xff", false},
      {"a.tiffx", false},   {"", false},          {"x/..", false}, {"photo.jpg.tif", true},
  };
  for (auto c : cases) EXPECT_EQ(is_tiff_path(c.path), c.tiff) << c.path;
}

// Every case is decoded with the reduced JPEG path off and no target, so each keeps its stored
// size; only AVIF reports its orientation as applied, even with no orientation data.
TEST(DecodeInput, EveryFormatDecodesToItsLayout) {
  const PixelImage quadrants = testing::quadrant_image(64, 48);
  testing::TiffFixture tiff16{5, 4, 4, 16, 1, 2, 1};
  struct Case {
    const char* name;
    std::string path;
    PixelLayout layout;
    std::uint32_t width, height;
    bool orientation_applied;
  } cases[] = {
      {"jpeg", testing::write_temp_file("in.jpg", testing::encode_jpeg(64, 48)), PixelLayout::rgb8, 64, 48, false},
      {"png 16", testing::write_temp_file("in.png", testing::encode_png({1, 2, 6, 16, Bytes(16, 3), {}, {}})),
       PixelLayout::rgba16, 1, 2, false},
      {"webp", testing::write_temp_file("in.webp", testing::encode_webp(20, 10, true)), PixelLayout::rgba8, 20, 10,
       false},
      {"tiff", testing::write_tiff("in.tiff", tiff16), PixelLayout::rgba16, 5, 4, false},
      {"avif", testing::write_temp_file("in.avif", testing::encode_avif(quadrants, {})), PixelLayout::rgba8, 64, 48,
       true},
  };
  // The plain fixtures must set none of the conversion or metadata-trouble marks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_input(c.path, false, 0);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->image.layout, c.layout);
    EXPECT_EQ(decoded->image.width, c.width);
    EXPECT_EQ(decoded->image.height, c.height);
    EXPECT_EQ(decoded->metadata.orientation_applied, c.orientation_applied);
    EXPECT_FALSE(decoded->metadata.converted);
    EXPECT_FALSE(decoded->metadata.exif_unusable);
    EXPECT_FALSE(decoded->metadata.xmp_unreadable);
  }
}

TEST(DecodeInput, TheExtensionChoosesTheJpegPath) {
  const Bytes jpeg = testing::encode_jpeg(600, 400);
  struct Case {
    const char* name;
    std::uint32_t width;
    bool source_size;
  } cases[] = {
      {"PHOTO.JPG", 150, true},                                  // libjpeg-turbo at 1/4
      {"photo.Jpeg", 150, true}, {"photo.jpg.png", 600, false},  // the general decoder, at full size
      {".jpg", 600, false},      {"nodot", 600, false},
  };
  // A quarter-size decode of the 600 x 400 JPEG gives width 150 and records the full size as
  // source_size; the general decoder keeps 600 and records none.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_file(c.name, jpeg, true, 100);
    if (std::string(c.name) == "photo.jpg.png") {
      // The PNG rule of colour reading refuses JPEG bytes.
      EXPECT_FALSE(decoded);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->image.width, c.width);
    EXPECT_EQ(decoded->metadata.source_size.has_value(), c.source_size);
    if (c.source_size) {
      EXPECT_EQ(*decoded->metadata.source_size, (ImageDimensions{600, 400}));
    }
  }
  // With the flag off, the same JPEG and target decode at full width.
  auto format_only = decode_file("full.jpg", jpeg, false, 100);
  ASSERT_TRUE(format_only);
  EXPECT_EQ(format_only->image.width, 600u);
}

TEST(DecodeInput, CmykJpegAndTiffAreRefused) {
  auto jpeg = decode_file("cmyk.jpg", testing::encode_jpeg(16, 16, testing::JpegKind::cmyk));
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().message, "CMYK JPEGは色変換せずスキップします");
  // The PHOTOMETRIC_SEPARATED argument makes this TIFF the refused CMYK kind that the message
  // below names.
  testing::TiffFixture cmyk{6, 4, 4, 8, 1, PHOTOMETRIC_SEPARATED, 1};
  auto tiff = decode_input(testing::write_tiff("cmyk.tif", cmyk), false, 0);
  ASSERT_FALSE(tiff);
  EXPECT_EQ(tiff.error().message, "CMYK TIFFは色変換せずスキップします");
}

TEST(DecodeInput, PngMetadataMarks) {
  // Too long for one APP1 segment.
  Bytes exif = testing::exif_with_orientation(1);
  // 70000 bytes cannot fit in one JPEG segment, whose 16-bit length field tops out at 65535, so
  // this EXIF is marked unusable instead of kept.
  exif.resize(70000);
  auto unusable_exif = decode_file("bad-exif.png", with_png_chunk(small_png(), fourcc("eXIf"), exif));
  ASSERT_TRUE(unusable_exif) << unusable_exif.error().message;
  EXPECT_TRUE(unusable_exif->metadata.exif_unusable);
  EXPECT_FALSE(unusable_exif->metadata.exif);

  // iTXt "XML:com.adobe.xmp", compressed: flag 1, method 0, empty language and translation.
  std::string header("XML:com.adobe.xmp\0\1\0\0\0", 22);
  // The header above is built with an explicit length of 22: the 17-letter keyword, its NUL, the
  // compression flag and method, and the NULs of two empty text fields. A plain literal would stop
  // at the first NUL.
  Bytes itxt(header.begin(), header.end());
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  Bytes compressed(256);
  uLongf length = compressed.size();
  // compress rewrites length to the size it actually produced, and only that many bytes are
  // appended.
  compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(packet.data()), packet.size());
  itxt.insert(itxt.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(length));
  auto compressed_xmp = decode_file("zxmp.png", with_png_chunk(small_png(), fourcc("iTXt"), itxt));
  ASSERT_TRUE(compressed_xmp) << compressed_xmp.error().message;
  // Compressed XMP is marked unreadable and not carried, while the EXIF mark stays clear.
  EXPECT_TRUE(compressed_xmp->metadata.xmp_unreadable);
  EXPECT_FALSE(compressed_xmp->metadata.xmp);
  EXPECT_FALSE(compressed_xmp->metadata.exif_unusable);

  // An eXIf chunk without data holds no EXIF: there is none to keep, and none that cannot be.
  auto empty_exif = decode_file("empty-exif.png", with_png_chunk(small_png(), fourcc("eXIf"), {}));
  ASSERT_TRUE(empty_exif) << empty_exif.error().message;
  EXPECT_FALSE(empty_exif->metadata.exif);
  EXPECT_FALSE(empty_exif->metadata.exif_unusable);
}

TEST(DecodeInput, WebpXmpAboveOneSegmentIsUnreadable) {
  // 70000 bytes of XMP likewise exceed one JPEG segment.
  const Bytes big(70000, 'x');
  auto decoded = decode_file("big-xmp.webp", with_webp_chunk(testing::encode_webp(8, 8, false), "XMP ", big));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_FALSE(decoded->metadata.xmp);
  EXPECT_TRUE(decoded->metadata.xmp_unreadable);
  EXPECT_FALSE(decoded->metadata.exif_unusable);
  ASSERT_TRUE(decoded->metadata.derived_profile);  // sRGB for a WebP without ICCP
  EXPECT_FALSE(decoded->wide_gamut);
}

// EXIF that is there but cannot be kept marks every container alike, with the rule that refused
// it; a WebP's is never taken for a file without EXIF.
TEST(DecodeInput, ExifThatCannotBeKeptIsUnusableWithItsReasonInEveryContainer) {
  // The same oversized EXIF goes into a WebP chunk and an AVIF item; both must report the same
  // cause, formatted with kMaxExifPayload.
  const Bytes exif = testing::exif_too_large_to_keep();
  testing::AvifFixture fixture;
  fixture.exif = exif;
  const std::pair<const char*, Bytes> cases[] = {
      {"big-exif.webp", with_webp_chunk(testing::encode_webp(8, 8, false), "EXIF", exif)},
      {"big-exif.avif", testing::encode_avif(testing::quadrant_image(16, 8), fixture)},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decode_file(name, file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_FALSE(decoded->metadata.exif);
    EXPECT_TRUE(decoded->metadata.exif_unusable);
    EXPECT_EQ(decoded->metadata.exif_unusable_cause, fmt::format(kExifOverLimit, kMaxExifPayload));
  }
}

TEST(DecodeInput, WideGamutComesFromTheProfileName) {
  // insert_jpeg_icc_segments carries the named profile inside the JPEG, which the decoder must
  // report both as an ICC profile and as wide gamut.
  const Bytes jpeg = insert_jpeg_icc_segments(testing::encode_jpeg(16, 16), test::named_adobe_rgb_profile());
  auto decoded = decode_file("adobe.jpg", jpeg);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(decoded->metadata.icc_profile);
  EXPECT_TRUE(decoded->wide_gamut);
  auto plain = decode_file("plain.jpg", testing::encode_jpeg(16, 16));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->wide_gamut);
}

TEST(DecodeInput, OtherFormatsGoToTheGeneralDecoderWithoutColour) {
  // The content decides, not the name.
  const std::pair<const char*, Bytes> cases[] = {
      {"drawing.gif", testing::quadrant_gif(20, 10)},
      {"scan.bmp", testing::encode_bmp(testing::quadrant_image(20, 10))},
      {"picture.bmp", testing::encode_png({20, 10, 2, 8, Bytes(600, 0), {}, {}})},
      {"named.gif", testing::encode_bmp(testing::quadrant_image(20, 10))},
  };
  // Two of the names belong to a different format than their bytes, yet each file still decodes at
  // width 20 with no colour data of any kind.
  for (const auto& [name, content] : cases) {
    auto decoded = decode_file(name, content);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->image.width, 20u) << name;
    EXPECT_FALSE(decoded->metadata.icc_profile) << name;
    EXPECT_FALSE(decoded->metadata.derived_profile) << name;
    EXPECT_TRUE(decoded->metadata.png_color_chunks.empty()) << name;
  }
  // Six bytes that begin like a BMP, under a .bmp name, still leave the format undetermined.
  auto unknown = decode_file("picture.bmp", Bytes{'B', 'M', 0, 0, 0, 0});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "The image format could not be determined");
}

TEST(DecodeInput, MissingFileFailsInTheFirstStep) {
  // The reading step's OS message, error number included, is passed through unchanged.
  auto missing = decode_input(testing::temp_dir() + "/nothing.png", true, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(DecodeInput, AvifAndHeifComeOutUprightAndAreMarkedSo) {
  const PixelImage upright = testing::quadrant_image(64, 48);
  // Stored turned a quarter clockwise and mirrored; irot 1 (a quarter anticlockwise) then
  // imir 1 (left-right) shows it upright; the EXIF orientation 7 says the same.
  PixelImage stored = upright;
  flip_left_right(stored);
  rotate_cw_90(stored);
  testing::AvifFixture fixture;
  fixture.irot_angle = 1;
  fixture.imir_mode = 1;
  fixture.exif = testing::exif_with_orientation(7);
  // The transforms and EXIF orientation 7 are both present, and the upright width of 64 with the
  // kUpright colours shows the turn was applied once.
  auto avif = decode_file("oriented.avif", testing::encode_avif(stored, fixture));
  ASSERT_TRUE(avif) << avif.error().message;
  EXPECT_TRUE(avif->metadata.orientation_applied);
  EXPECT_EQ(avif->image.width, 64u);
  EXPECT_EQ(testing::quadrant_colors(avif->image), kUpright);

  PixelImage heif_stored = upright;
  rotate_cw_90(heif_stored);
  flip_top_bottom(heif_stored);  // transverse: EXIF orientation 7
  // HEVC is tried first, then AV1; without either encoder only the HEIF half is skipped, after the
  // AVIF half has run.
  auto path =
      testing::write_heif("oriented.heic", heif_stored, heif_compression_HEVC, 7, testing::exif_with_orientation(7));
  if (!path)
    path =
        testing::write_heif("oriented.heif", heif_stored, heif_compression_AV1, 7, testing::exif_with_orientation(7));
  if (!path) GTEST_SKIP() << "libheif has no HEVC or AV1 encoder";
  auto heif = decode_input(*path, true, 0);
  ASSERT_TRUE(heif) << heif.error().message;
  EXPECT_TRUE(heif->metadata.orientation_applied);
  // Unlike AVIF, the HEIF decode comes out as rgb8, and its 64 x 48 size shows the transverse turn
  // was undone.
  EXPECT_EQ(heif->image.layout, PixelLayout::rgb8);
  EXPECT_EQ(heif->image.width, 64u);
  EXPECT_EQ(heif->image.height, 48u);
  EXPECT_EQ(testing::quadrant_colors(heif->image), kUpright);
}

TEST(DecodeInput, AvifExifItemIsCarriedAsAnApp1Segment) {
  testing::AvifFixture fixture;
  fixture.exif = testing::exif_with_orientation(1);
  auto avif = decode_file("exif.avif", testing::encode_avif(testing::quadrant_image(16, 8), fixture));
  ASSERT_TRUE(avif) << avif.error().message;
  EXPECT_FALSE(avif->metadata.exif_unusable);
  ASSERT_TRUE(avif->metadata.exif);
  const Bytes& segment = *avif->metadata.exif;
  const Bytes identifier = {0xFF, 0xE1};
  // The payload starts 10 bytes in, after the marker, the two length bytes and the six-byte EXIF
  // identifier; this size check keeps std::equal inside the segment.
  ASSERT_GT(segment.size(), 10 + fixture.exif.size() - 1);
  EXPECT_TRUE(std::equal(identifier.begin(), identifier.end(), segment.begin()));
  EXPECT_TRUE(std::equal(fixture.exif.begin(), fixture.exif.end(), segment.begin() + 10));
}

TEST(DecodeInput, AvifExifItemThatCannotBeReadIsUnusable) {
  testing::AvifFixture fixture;
  fixture.exif = Bytes{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2};  // IFD offset past the end
  auto avif = decode_file("bad-exif.avif", testing::encode_avif(testing::quadrant_image(16, 8), fixture));
  ASSERT_TRUE(avif) << avif.error().message;
  // An EXIF item that is present but unreadable marks EXIF unusable and leaves the XMP mark alone.
  EXPECT_TRUE(avif->metadata.exif_unusable);
  EXPECT_FALSE(avif->metadata.exif);
  EXPECT_FALSE(avif->metadata.xmp_unreadable);
}

TEST(DecodeInput, HeifPixelLimitFailsWithoutTheInstallHint) {
  auto path = testing::write_heif("limit.heic", testing::quadrant_image(64, 48), heif_compression_HEVC, 1);
  if (!path) GTEST_SKIP() << "libheif has no HEVC encoder";
  auto file = read_input_file(*path);
  ASSERT_TRUE(file);
  Bytes bytes = *file;
  // The ispe box is found by its type text; width and height follow, big-endian, 8 and 12 bytes
  // past it, after the 4-byte version and flags.
  const std::size_t ispe = find_text(bytes, "ispe");
  ASSERT_LT(ispe, bytes.size());
  // 16385 x 8192 = 134,225,920 stated pixels are enough to pass the decode limit, without the file
  // holding that many.
  store_u32(bytes, ispe + 8, 16385, Endian::big);
  store_u32(bytes, ispe + 12, 8192, Endian::big);
  auto decoded = decode_file("limit-patched.heic", bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, kPixelLimit);
}

}  // namespace
}  // namespace tosvik
