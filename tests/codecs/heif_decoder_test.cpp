/*
 * Tests decode_heif_file on HEIF files that libheif writes while the tests run. It checks a plain
 * decode to RGB and that every failure (a missing path, non-regular inputs, garbage bytes, a
 * declared size over the buffer limit) carries the install hint. write_fixture tries HEVC first
 * and then AV1, and each test skips when neither encoder is present.
 */
#include "codecs/heif_decoder.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>

#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

// The colours quadrant_colors reads back from an upright quadrant_image, in the order it lists
// them.
const std::vector<std::uint32_t> kUpright{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
// The suffix the tests expect at the end of every decode error; heif_decode_hint_error adds it
// after the inner text.
const std::string kHint =
    ". To open HEIC/HEIF files, install libheif together with an HEVC decoder such as libde265, then try again.";

// HEVC when libheif can encode it, else AV1 in a .heif file.
std::optional<std::string> write_fixture(const std::string& stem, const PixelImage& image, int orientation,
                                         const Bytes& exif = {}) {
  // An empty result from write_heif means that encoder is missing, so AV1 in a .heif file is tried
  // next; an empty result from both makes the caller skip.
  if (auto path = testing::write_heif(stem + ".heic", image, heif_compression_HEVC, orientation, exif)) return path;
  return testing::write_heif(stem + ".heif", image, heif_compression_AV1, orientation, exif);
}

TEST(DecodeHeifFile, DecodesARealFileToRgb) {
  auto path = write_fixture("plain", testing::quadrant_image(64, 48), 1);
  if (!path) GTEST_SKIP() << "libheif has no HEVC or AV1 encoder";
  auto image = decode_heif_file(*path);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  EXPECT_EQ(image->layout, PixelLayout::rgb8);
  // 64 × 48 × 3 = 9216 bytes: the RGB samples are packed with no row padding.
  EXPECT_EQ(image->u8().size(), 64u * 48 * 3);
  EXPECT_EQ(testing::quadrant_colors(*image), kUpright);
}

// Covers three kinds of failure, and checks each against the same prefix and kHint.
TEST(DecodeHeifFile, EveryFailureCarriesTheInstallHint) {
  auto missing = decode_heif_file(testing::temp_dir() + "/missing.heic");
  ASSERT_FALSE(missing);
  const std::string& text = missing.error().message;
  EXPECT_EQ(text, "HEIC/HEIF decode failed: No such file or directory (os error 2)" + kHint);

  testing::HangGuard guard;
  for (const auto& input : testing::non_regular_inputs("heif")) {
    SCOPED_TRACE(input.what);
    auto refused = decode_heif_file(input.path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "HEIC/HEIF decode failed: " + testing::kNotRegularText + kHint);
  }

  // Two hundred 'A' bytes have no HEIF structure. Only the prefix and the hint are pinned, because
  // the text between them comes from libheif.
  auto garbage = decode_heif_file(testing::write_temp_file("garbage.heic", Bytes(200, 0x41)));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message.starts_with("HEIC/HEIF decode failed: ")) << garbage.error().message;
  EXPECT_TRUE(garbage.error().message.ends_with(kHint));
}

// The file with every `ispe` declaring width x height.
Bytes with_declared_size(Bytes file, std::uint32_t width, std::uint32_t height) {
  const std::string tag = "ispe";
  // Each search restarts four bytes after the last hit, so every "ispe" in the file is rewritten,
  // including any that appear inside other data.
  for (auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end()); at != file.end();
       at = std::search(at + 4, file.end(), tag.begin(), tag.end())) {
    // In the ispe box, the four-byte type is followed by four bytes of version and flags, then
    // big-endian width and height; so the width sits 8 bytes past the tag.
    const auto offset = static_cast<std::size_t>(at - file.begin()) + 8;
    store_u32(file, offset, width, Endian::big);
    store_u32(file, offset + 4, height, Endian::big);
  }
  return file;
}

TEST(DecodeHeifFile, RefusesAnOversizedPictureBeforeDecodingIt) {
  auto path = write_fixture("declared", testing::quadrant_image(64, 48), 1);
  if (!path) GTEST_SKIP() << "libheif has no HEVC or AV1 encoder";
  const Bytes encoded = testing::read_file(*path);
  // 20000 x 10000 RGB is 600 MB: within libheif's own size limits, beyond the buffer limit.
  // The refusal comes from the declared size; a decode would have met the 64 x 48 stream.
  auto oversized = decode_heif_file(testing::write_temp_file("declared_big" + path->substr(path->size() - 5),
                                                             with_declared_size(encoded, 20000, 10000)));
  ASSERT_FALSE(oversized);
  // Only a refusal based on the declared size could give this text, since decoding would have met
  // the real 64 × 48 stream.
  EXPECT_EQ(oversized.error().message,
            "HEIC/HEIF decode failed: 画像の展開サイズが上限（512MiB）を超えています" + kHint);
}

// heif_decode_hint_error puts the "HEIC/HEIF decode failed: " prefix before any inner text and
// kHint after it.
TEST(HeifDecodeHintError, WrapsTheInnerText) {
  EXPECT_EQ(heif_decode_hint_error(Error{"画像の展開サイズが上限（512MiB）を超えています"}).message,
            "HEIC/HEIF decode failed: 画像の展開サイズが上限（512MiB）を超えています" + kHint);
}

}  // namespace
}  // namespace tosvik
