#include "codecs/image_file.hpp"

#include <gtest/gtest.h>

#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

// A stream that says nothing of its length and never ends, like a file that grows while it
// is read, is read only up to one byte past the limit.
TEST(ReadStream, StopsOneBytePastTheLimit) {
  std::FILE* endless = std::fopen("/dev/zero", "rb");
  ASSERT_NE(endless, nullptr);
  auto data = read_stream(endless, 100'000);
  std::fclose(endless);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(data->size(), 100'001u);
}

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
