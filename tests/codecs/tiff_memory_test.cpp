/*
 * Checks TiffMemory::open on TIFF data held in memory, and read_tiff_icc_profile on the handle it
 * returns. The profile tag must be read from classic and BigTIFF files, and an untagged file
 * yields nullopt. Junk, empty or truncated input must fail with the library's non-empty text.
 */
#include "codecs/tiff_memory.hpp"

#include <gtest/gtest.h>

#include "common/image_bytes.hpp"

namespace tosvik {
namespace {

TEST(TiffMemory, ReadsTheProfileTagOfClassicAndBigTiff) {
  const Bytes profile{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "BigTIFF" : "classic");
    const Bytes data = test::tiff_file(&profile, big);
    auto tiff = TiffMemory::open(data);
    ASSERT_TRUE(tiff) << tiff.error().message;
    EXPECT_EQ(read_tiff_icc_profile(*tiff), profile);
    const Bytes untagged = test::tiff_file(nullptr, big);
    auto plain = TiffMemory::open(untagged);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(read_tiff_icc_profile(*plain), std::nullopt);
  }
}

TEST(TiffMemory, FailsWithTheLibrarysText) {
  auto junk = TiffMemory::open(Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
  ASSERT_FALSE(junk);
  // The text comes from the TIFF library, so only the substring "Not a TIFF" is looked for.
  EXPECT_NE(junk.error().message.find("Not a TIFF"), std::string::npos) << junk.error().message;
  auto empty = TiffMemory::open({});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().message.empty());
  Bytes header_only = test::tiff_file(nullptr);
  // Keeping only the 8-byte header leaves a directory offset that points past the data.
  header_only.resize(8);
  auto cut = TiffMemory::open(header_only);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().message.empty());
}

}  // namespace
}  // namespace tosvik
