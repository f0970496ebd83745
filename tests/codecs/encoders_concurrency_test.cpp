// Workers encode at the same time, from the same borrowed pixels: every call owns its library
// state, so each result equals the one made alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codecs/avif_encoder.hpp"
#include "codecs/encoder_test_pixels.hpp"
#include "codecs/jpeg_encoder.hpp"
#include "codecs/png_encoder.hpp"
#include "codecs/webp_encoder.hpp"

namespace tosvik {
namespace {

std::vector<Bytes> encode_all(ByteSpan pixels) {
  const Bytes profile(200, 3);
  return {*encode_jpeg_from_slice(pixels, 48, 32, 80, {false, "4:2:0"}),
          *encode_jpeg_from_slice(pixels, 48, 32, 80, {true, "4:4:4"}),
          *encode_png(Bytes(pixels.begin(), pixels.end()), 48, 32, 9, ByteSpan(profile)),
          *encode_webp_from_slice(pixels, 48, 32, 70, false),
          *encode_webp_from_slice(pixels, 48, 32, 70, true),
          *encode_avif_from_slice(pixels, 48, 32, 60, 10, std::nullopt)};
}

TEST(EncodersConcurrently, GiveTheSameFilesAsAlone) {
  const Bytes pixels = testing::photo_like_pixels(48, 32, 3);
  const std::vector<Bytes> alone = encode_all(pixels);
  std::vector<std::vector<Bytes>> results(4);
  {
    std::vector<std::jthread> workers;
    for (auto& result : results) workers.emplace_back([&] { result = encode_all(pixels); });
  }
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace tosvik
