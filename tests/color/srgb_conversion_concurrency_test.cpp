/*
 * Runs the same sRGB conversion of an Adobe RGB image on eight threads, four rounds each. Every
 * thread's last result must equal a single-threaded run.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "color/srgb_conversion.hpp"
#include "common/test_profiles.hpp"

namespace tosvik {
namespace {

// Workers convert concurrently, each with its own profiles and transform.
TEST(ConvertToSrgbConcurrency, ParallelCallsAgree) {
  const Bytes profile = test::adobe_rgb_profile();
  std::vector<std::uint8_t> rgb(3 * 64 * 64);
  // The cast wraps i * 7 into 0..255, so the pattern covers many byte values.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  auto single = convert_to_srgb(PixelImage{64, 64, PixelLayout::rgb8, rgb}, profile);
  ASSERT_TRUE(single);
  std::vector<PixelSamples> results(8);
  {
    // The workers are joined when this block ends, before the results are read.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < results.size(); ++w) {
      workers.emplace_back([&, w] {
        for (int round = 0; round < 4; ++round) {
          auto converted = convert_to_srgb(PixelImage{64, 64, PixelLayout::rgb8, rgb}, profile);
          // A failed conversion leaves that slot empty, which then fails the comparison below.
          if (converted) results[w] = converted->samples;
        }
      });
    }
  }
  for (const auto& r : results) EXPECT_EQ(r, single->samples);
}

}  // namespace
}  // namespace tosvik
