/*
 * Checks read_png_header against PNG files built by test::png_file. It must return the IHDR fields
 * and, when an iCCP chunk is present, the inflated profile. Empty eXIf chunks are passed over but
 * their CRC still counts. Non-PNG, empty and truncated input is refused, and so is a profile that
 * would inflate past the limit given as the second argument.
 */
#include "codecs/png_header.hpp"

#include <gtest/gtest.h>

#include "common/image_bytes.hpp"

namespace tosvik {
namespace {

// Limit passed to every call; the limit test sizes its profiles just under and just over it.
constexpr std::size_t kLimit = 16 * 1024 * 1024;

TEST(PngHeader, ReadsTheHeaderAndTheDecompressedProfile) {
  Bytes profile(3000);
  // Bytes cycle through 0..250, so a profile returned shifted or cut short would not compare
  // equal.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i % 251);
  auto header = read_png_header(test::png_file({{"iCCP", test::iccp_payload(profile)}}), kLimit);
  ASSERT_TRUE(header) << header.error().message;
  // The built file is 1×1, 8-bit, colour type 2 (truecolour RGB); these values come from its IHDR.
  EXPECT_EQ(header->width, 1u);
  EXPECT_EQ(header->height, 1u);
  EXPECT_EQ(header->bit_depth, 8);
  EXPECT_EQ(header->color_type, 2);
  ASSERT_TRUE(header->icc_profile);
  EXPECT_EQ(*header->icc_profile, profile);
}

TEST(PngHeader, NoIccpChunkMeansNoProfile) {
  // With no extra chunks the header must still read, and the optional profile must be empty rather
  // than an error.
  auto header = read_png_header(test::png_file({}), kLimit);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_FALSE(header->icc_profile);
}

TEST(PngHeader, EmptyExifChunksArePassedOverAndTheChunksAroundThemRead) {
  Bytes profile(500, 9);
  const test::RawChunk empty_exif{"eXIf", {}};
  const test::RawChunk iccp{"iCCP", test::iccp_payload(profile)};
  const std::vector<test::RawChunk> cases[] = {
      {empty_exif}, {empty_exif, iccp}, {iccp, empty_exif}, {empty_exif, empty_exif, iccp}};
  for (const auto& chunks : cases) {
    SCOPED_TRACE(chunks.size());
    auto header = read_png_header(test::png_file(chunks), kLimit);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->width, 1u);
    // Only the three cases with more than one chunk contain the iCCP chunk, so a profile is
    // expected exactly then.
    EXPECT_EQ(header->icc_profile.has_value(), chunks.size() > 1);
    if (header->icc_profile) {
      EXPECT_EQ(*header->icc_profile, profile);
    }
  }
  // One with a wrong CRC is not passed over: the file is refused all the same.
  Bytes bad_crc = test::png_file({empty_exif});
  // 8 bytes of signature plus the 25-byte IHDR chunk (length 4, type 4, data 13, CRC 4), then 8
  // more for eXIf's length and type; with no data this is the first byte of eXIf's CRC.
  bad_crc[8 + 25 + 8] ^= 0x01;
  EXPECT_FALSE(read_png_header(bad_crc, kLimit));
}

TEST(PngHeader, RefusesWhatItCannotOpen) {
  auto not_png = read_png_header(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kLimit);
  ASSERT_FALSE(not_png);
  EXPECT_FALSE(not_png.error().message.empty());
  EXPECT_FALSE(read_png_header({}, kLimit));
  Bytes truncated = test::png_file({});
  // 20 bytes keep the signature, IHDR's length and type, and only 4 of its 13 data bytes.
  truncated.resize(20);
  EXPECT_FALSE(read_png_header(truncated, kLimit));
}

TEST(PngHeader, ChunkMemoryLimitBoundsTheDecompressedProfile) {
  // A profile 4096 bytes under the limit must come back whole.
  const Bytes small_png = test::png_file({{"iCCP", test::iccp_payload(Bytes(kLimit - 4096, 7))}});
  auto small = read_png_header(small_png, kLimit);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->icc_profile->size(), kLimit - 4096);
  // A few kilobytes of compressed data that would inflate past the limit.
  const Bytes large_png = test::png_file({{"iCCP", test::iccp_payload(Bytes(kLimit + 1024, 7))}});
  // Repeated byte 7 compresses well, so the file stays small although it inflates to kLimit +
  // 1024; the limit therefore has to act on the inflated size, not the file size.
  EXPECT_LT(large_png.size(), 100000u);
  auto large = read_png_header(large_png, kLimit);
  ASSERT_FALSE(large);
  EXPECT_FALSE(large.error().message.empty());
}

}  // namespace
}  // namespace tosvik
