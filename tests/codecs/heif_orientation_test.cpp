/*
 * Checks that decode_heif_file applies the EXIF orientation exactly once. For each orientation
 * value, an upright 64 × 48 quadrant picture is pre-transformed by the steps that orientation
 * undoes, written with that tag, and decoded. The result must come back 64 × 48 with the upright
 * quadrant colours.
 */
#include "codecs/heif_decoder.hpp"
#include "imaging/orientation.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "common/image_fixtures.hpp"

namespace tosvik {
namespace {

const std::vector<std::uint32_t> kUpright{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// HEVC when libheif can encode it, else AV1 in a .heif file.
std::optional<std::string> write_fixture(const std::string& stem, const PixelImage& image, int orientation,
                                         const Bytes& exif = {}) {
  if (auto path = testing::write_heif(stem + ".heic", image, heif_compression_HEVC, orientation, exif)) return path;
  return testing::write_heif(stem + ".heif", image, heif_compression_AV1, orientation, exif);
}

TEST(DecodeHeifFile, RotationAndMirroringComeOutUprightExactlyOnce) {
  const PixelImage upright = testing::quadrant_image(64, 48);
  // How to store the picture so that the EXIF orientation shows it upright.
  struct Case {
    int orientation;
    // The steps are applied in order to a copy of the upright picture before it is written.
    std::vector<void (*)(PixelImage&)> store;
  } cases[] = {
      {1, {}},
      {2, {flip_left_right}},
      {3, {rotate_180}},
      {4, {flip_top_bottom}},
      {5, {rotate_cw_90, flip_left_right}},  // transpose
      {6, {rotate_cw_270}},
      {7, {rotate_cw_90, flip_top_bottom}},  // transverse
      {8, {rotate_cw_90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    PixelImage stored = upright;
    for (auto step : c.store) step(stored);
    auto path = write_fixture("oriented" + std::to_string(c.orientation), stored, c.orientation,
                              testing::exif_with_orientation(static_cast<std::uint16_t>(c.orientation)));
    // A skip here ends the whole test at the first case, because without an encoder no later case
    // can be written either.
    if (!path) GTEST_SKIP() << "libheif has no HEVC or AV1 encoder";
    auto image = decode_heif_file(*path);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 48u);
    // A rotation left out or applied twice would move the quadrants, so their colours would come
    // back in a different order.
    EXPECT_EQ(testing::quadrant_colors(*image), kUpright);
  }
}

}  // namespace
}  // namespace tosvik
