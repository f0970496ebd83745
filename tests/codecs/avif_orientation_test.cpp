/*
 * Checks that decode_avif undoes the irot and imir properties so the picture comes out upright. It
 * also checks the declared ispe size against a pixel limit and against the decoded frame, and that
 * bad property values and damaged coded data end in errors. Every file comes from
 * testing::encode_avif. The later tests find a box by its four type letters with find_box and
 * overwrite fields at fixed offsets from those letters, so each patch lands in the first box of
 * that type.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "codecs/avif_decoder.hpp"
#include "common/image_fixtures.hpp"
#include "imaging/orientation.hpp"

namespace tosvik {
namespace {

// Quadrant colours of the upright picture (red, green, blue, white) in the order
// testing::quadrant_colors reports them.
const std::vector<std::uint32_t> kUpright{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// Turns clockwise by `quarters` quarter turns.
void turn_cw(PixelImage& image, int quarters) {
  // The % 4 makes 5 behave like 1; a negative count makes no turn, because the remainder is zero
  // or negative and the loop never runs.
  for (int i = 0; i < quarters % 4; ++i) rotate_cw_90(image);
}

TEST(DecodeAvif, RotationAndMirroringAreUndoneInPropertyOrder) {
  const PixelImage upright = testing::quadrant_image(16, 8);
  struct Case {
    // A nullopt leaves that property unset in the fixture, so the ten cases cover neither
    // property, each one alone and both together.
    std::optional<std::uint8_t> angle, mode;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {1, std::nullopt},
      {2, std::nullopt},
      {3, std::nullopt},
      {std::nullopt, 0},
      {std::nullopt, 1},
      {1, 0},
      {1, 1},
      {3, 1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(::testing::Message() << "irot " << (c.angle ? int(*c.angle) : -1) << " imir "
                                      << (c.mode ? int(*c.mode) : -1));
    // Store the picture so that rotating (anticlockwise by the angle) and then mirroring
    // shows it upright.
    PixelImage stored = upright;
    // The stored picture is mirrored first and turned second, the reverse of the decoder, which
    // rotates and then mirrors. Mode 0 flips top to bottom and mode 1 flips left to right.
    if (c.mode) (*c.mode == 0 ? flip_top_bottom : flip_left_right)(stored);
    // With angle 1 or 3 the stored frame is 8 × 16, yet the checks below still expect 16 × 8 after
    // decoding.
    if (c.angle) turn_cw(stored, *c.angle);
    testing::AvifFixture fixture;
    fixture.irot_angle = c.angle;
    fixture.imir_mode = c.mode;
    auto image = decode_avif(testing::encode_avif(stored, fixture));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 8u);
    EXPECT_EQ(image->layout, PixelLayout::rgba8);
    EXPECT_EQ(testing::quadrant_colors(*image), kUpright);
  }
}

// Returns the offset of the first match of the four type letters, which sit just after the box's
// 32-bit size. It returns data.size() when they are absent, so every caller asserts the result is
// smaller.
std::size_t find_box(const Bytes& data, const char* type) {
  auto at = std::search(data.begin(), data.end(), type, type + 4);
  return static_cast<std::size_t>(at - data.begin());
}

// At four bytes per RGBA pixel, 16384 × 8192 needs exactly 2^29 bytes, the 512 MiB in the message.
// 16385 × 8192 needs 32768 bytes more, so only that one must be refused.
TEST(DecodeAvif, PixelLimitIsCheckedBeforeLibavifRuns) {
  Bytes avif = testing::encode_avif(testing::quadrant_image(16, 8), {});
  const std::size_t ispe = find_box(avif, "ispe");
  ASSERT_LT(ispe, avif.size());
  auto declare = [&](std::uint32_t width, std::uint32_t height) {
    Bytes patched = avif;
    // ispe is a full box: its type is followed by four bytes of version and flags, then a
    // big-endian width at +8 and height at +12.
    store_u32(patched, ispe + 8, width, Endian::big);
    store_u32(patched, ispe + 12, height, Endian::big);
    return patched;
  };
  auto refused = decode_avif(declare(16385, 8192));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "画像の展開サイズが上限（512MiB）を超えています");
  auto passed_check = decode_avif(declare(16384, 8192));
  // The frame inside is still 16 × 8, so this file may fail later. The test only rules out the
  // limit message.
  if (!passed_check) {
    EXPECT_NE(passed_check.error().message, "画像の展開サイズが上限（512MiB）を超えています");
  }
}

// libavif would stretch the 16 x 8 frame to whatever size the container declares.
TEST(DecodeAvif, AFrameOfAnotherSizeThanTheDeclaredOneIsRefused) {
  const Bytes avif = testing::encode_avif(testing::quadrant_image(16, 8), {});
  const std::size_t ispe = find_box(avif, "ispe");
  ASSERT_LT(ispe, avif.size());
  struct Case {
    std::uint32_t width, height;
  } cases[] = {{9000, 9000}, {32, 8}, {16, 9}, {8, 8}, {15, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "declared " << c.width << " x " << c.height);
    Bytes patched = avif;
    store_u32(patched, ispe + 8, c.width, Endian::big);
    store_u32(patched, ispe + 12, c.height, Endian::big);
    auto image = decode_avif(patched);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message,
              fmt::format("AVIFのフレームサイズ（16×8）が画像サイズの宣言（{}×{}）と一致しません", c.width, c.height));
  }
  // Decoding the unpatched file shows that each refusal comes from the patched size and not from
  // the fixture.
  auto matching = decode_avif(avif);
  ASSERT_TRUE(matching) << matching.error().message;
  EXPECT_EQ(testing::quadrant_colors(*matching), kUpright);
}

TEST(DecodeAvif, BadOrientationPropertiesAndCorruptDataFail) {
  testing::AvifFixture fixture;
  fixture.irot_angle = 1;
  Bytes avif = testing::encode_avif(testing::quadrant_image(16, 8), fixture);
  const std::size_t irot = find_box(avif, "irot");
  ASSERT_LT(irot, avif.size());
  // irot keeps its angle in the low two bits of the byte after its type. The value 7 also sets the
  // bit above them.
  avif[irot + 4] = 7;
  auto bad = decode_avif(avif);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "AVIFの回転・反転値が不正です");

  // Box structure intact, coded data destroyed.
  Bytes damaged = testing::encode_avif(testing::quadrant_image(16, 8), {});
  const std::size_t mdat = find_box(damaged, "mdat");
  ASSERT_LT(mdat, damaged.size());
  // Overwrites from four bytes past the mdat type, where its payload starts, to the end of the
  // file. Box sizes stay valid, so the failure must come from libavif's decode, and only the
  // message prefix is checked.
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(mdat + 4), damaged.end(), 0xFF);
  auto corrupt = decode_avif(damaged);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message.rfind("AVIF decode: libavif error: ", 0), 0u) << corrupt.error().message;
}

}  // namespace
}  // namespace tosvik
