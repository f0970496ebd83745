/*
 * Checks that ImageFile::open refuses each non-regular input with kNotRegularText. It also checks
 * that a regular four-byte file starting like a PNG signature opens and that detect_format reports
 * png.
 */
#include "codecs/image_file.hpp"

#include <gtest/gtest.h>

#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

TEST(ImageFileOpen, RefusesWhatIsNotARegularFile) {
  testing::HangGuard guard;
  for (const auto& input : testing::non_regular_inputs("image-file")) {
    SCOPED_TRACE(input.what);
    auto file = ImageFile::open(input.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, testing::kNotRegularText);
  }
  auto file = ImageFile::open(testing::write_temp_file("image-file.png", Bytes{0x89, 'P', 'N', 'G'}));
  ASSERT_TRUE(file) << file.error().message;
  auto format = file->detect_format();
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, ImageFormat::png);
}

}  // namespace
}  // namespace tosvik
