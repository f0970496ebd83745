/*
 * Tests the limits of the pixel buffer allocator, which returns either a zero-filled byte buffer
 * of width × height × bytes-per-pixel or an error. A zero width or height and any size above
 * kMaxPixelBufferBytes must fail with the too-large message. A product that overflows 64 bits must
 * fail with a separate invalid-size message. A size exactly at the limit must succeed.
 */
#include "support/pixel_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tosvik {
namespace {

// Expected error text for both empty dimensions and oversized buffers, compared verbatim.
constexpr const char* kTooLarge = "画像の展開サイズが上限（512MiB）を超えています";

TEST(AllocPixelBuffer, RefusesEmptyAndOversizedBuffersBeforeAllocating) {
  // 8192 × 16384 × 5 is 671,088,640 bytes, above the 536,870,912-byte limit, and 134,217,729 × 4
  // is 536,870,916, four bytes over.
  struct Case {
    std::uint32_t width, height;
    std::size_t bpp;
  } cases[] = {
      {0, 100, 3},       {100, 0, 3}, {65536, 65536, 4}, {8192, 16384, 4 + 1},  // just above 512 MiB
      {134217729, 1, 4},                                                        // one pixel more than 512 MiB of RGBA
  };
  for (auto c : cases) {
    auto buffer = alloc_pixel_buffer(c.width, c.height, c.bpp);
    ASSERT_FALSE(buffer) << c.width << "x" << c.height;
    EXPECT_EQ(buffer.error().message, kTooLarge);
  }
}

TEST(AllocPixelBuffer, RefusesSizesThatOverflow64Bits) {
  // (2^32 − 1)² × 2^40 is far beyond 2^64, so the size product itself overflows.
  auto buffer = alloc_pixel_buffer(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                                   std::size_t{1} << 40);
  ASSERT_FALSE(buffer);
  EXPECT_EQ(buffer.error().message, "展開サイズが不正です");
}

TEST(AllocPixelBuffer, ZeroBytesPerPixelGivesAnEmptyBuffer) {
  // A zero bytes-per-pixel count is not treated like a zero dimension: 100 × 100 × 0 succeeds with
  // size 0.
  auto buffer = alloc_pixel_buffer(100, 100, 0);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(buffer->empty());
}

TEST(AllocPixelBuffer, GivesZeroFilledBuffers) {
  auto buffer = alloc_pixel_buffer(7, 5, 3);
  ASSERT_TRUE(buffer);
  // 7 × 5 × 3 = 105 bytes.
  ASSERT_EQ(buffer->size(), 105u);
  for (auto b : *buffer) EXPECT_EQ(b, 0);
}

TEST(AllocPixelBuffer, LargeBufferReusingFreedMemoryHoldsNoEarlierPixels) {
  // 3000 x 2000 RGB: big enough for huge-page advice and for the heap to hand the freed
  // block straight back.
  for (int round = 0; round < 2; ++round) {
    auto buffer = alloc_pixel_buffer(3000, 2000, 3);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->size(), 18'000'000u);
    EXPECT_TRUE(std::all_of(buffer->begin(), buffer->end(), [](std::uint8_t b) { return b == 0; }));
    // Dirtying the block lets the second round detect it if the reused memory is handed back
    // without being cleared.
    std::fill(buffer->begin(), buffer->end(), std::uint8_t{0xAB});
  }
}

TEST(AllocPixelBuffer, AcceptsExactlyTheLimit) {
  // 16384 x 8192 x 4 is exactly 512 MiB.
  auto buffer = alloc_pixel_buffer(16384, 8192, 4);
  ASSERT_TRUE(buffer) << buffer.error().message;
  // The size must equal the constant itself, so the limit is inclusive.
  EXPECT_EQ(buffer->size(), kMaxPixelBufferBytes);
}

}  // namespace
}  // namespace tosvik
