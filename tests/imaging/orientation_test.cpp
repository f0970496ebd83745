/*
 * Checks the in-place rotations and flips on images whose samples are numbered, so each output
 * pixel tells which source pixel it came from. numbered_image builds a 3 x 2 picture in any
 * layout. pixel_numbers reads the source numbers back and checks that each pixel's channels stayed
 * together. The tests compare those numbers with the expected order for every transform and every
 * layout, for composed turns, and for one-pixel and empty images.
 */
#include "imaging/orientation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tosvik {
namespace {

// All ten layouts, so each transform runs on every channel count and on 8-bit, 16-bit and float
// samples.
constexpr PixelLayout kAllLayouts[] = {
    PixelLayout::gray8,        PixelLayout::gray_alpha8, PixelLayout::rgb8,   PixelLayout::rgba8,  PixelLayout::gray16,
    PixelLayout::gray_alpha16, PixelLayout::rgb16,       PixelLayout::rgba16, PixelLayout::rgb32f, PixelLayout::rgba32f,
};

// A 3 x 2 picture whose pixel i (in row order) has the samples i * channels + c.
PixelImage numbered_image(PixelLayout layout) {
  PixelImage image{3, 2, layout, {}};
  const unsigned channels = channel_count(layout);
  // The numbers reach at most 6 * 4 - 1 = 23, which every sample type holds exactly.
  auto fill = [&](auto& samples) {
    samples.resize(6 * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::remove_reference_t<decltype(samples[0])>>(i);
  };
  // Emplacing the vector that matches the sample type also sets the variant alternative that
  // pixel_numbers later visits.
  switch (sample_type(layout)) {
    case SampleType::u8: fill(image.samples.emplace<std::vector<std::uint8_t>>()); break;
    case SampleType::u16: fill(image.samples.emplace<std::vector<std::uint16_t>>()); break;
    case SampleType::f32: fill(image.samples.emplace<std::vector<float>>()); break;
  }
  return image;
}

// The source pixel number of every pixel of `image`, checking that all its samples agree.
std::vector<int> pixel_numbers(const PixelImage& image) {
  const unsigned channels = channel_count(image.layout);
  std::vector<int> numbers;
  std::visit(
      [&](const auto& samples) {
        // Pixel p starts at sample p * channels. After a correct transform, its samples are n *
        // channels + c for its source pixel n, so dividing the first by the channel count gives n;
        // for example, sample 12 in rgba8 is pixel 3.
        for (std::size_t p = 0; p * channels < samples.size(); ++p) {
          int first = static_cast<int>(samples[p * channels]);
          for (unsigned c = 0; c < channels; ++c) {
            EXPECT_EQ(static_cast<int>(samples[p * channels + c]), first + static_cast<int>(c));
          }
          numbers.push_back(first / static_cast<int>(channels));
        }
      },
      image.samples);
  return numbers;
}

TEST(Orientation, EveryTransformMovesEveryLayoutAlike) {
  // Source:  0 1 2
  //          3 4 5
  struct Case {
    const char* name;
    void (*apply)(PixelImage&);
    std::uint32_t width, height;
    // Source numbers in output row order. rotate_cw_90 turns the 3 x 2 source into 2 x 3, whose
    // first row 3 0 is the source's left column read bottom up.
    std::vector<int> expected;
  } cases[] = {
      {"rotate_cw_90", rotate_cw_90, 2, 3, {3, 0, 4, 1, 5, 2}},
      {"rotate_180", rotate_180, 3, 2, {5, 4, 3, 2, 1, 0}},
      {"rotate_cw_270", rotate_cw_270, 2, 3, {2, 5, 1, 4, 0, 3}},
      {"flip_left_right", flip_left_right, 3, 2, {2, 1, 0, 5, 4, 3}},
      {"flip_top_bottom", flip_top_bottom, 3, 2, {3, 4, 5, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    for (PixelLayout layout : kAllLayouts) {
      PixelImage image = numbered_image(layout);
      c.apply(image);
      SCOPED_TRACE(testing::Message() << c.name << " layout " << static_cast<int>(layout));
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
      EXPECT_EQ(image.layout, layout);
      EXPECT_EQ(pixel_numbers(image), c.expected);
    }
  }
}

TEST(Orientation, QuarterTurnsComposeToTheIdentity) {
  PixelImage image = numbered_image(PixelLayout::rgba8);
  // A quarter turn each way, and then two quarter turns plus a half turn, each add up to a full
  // turn, so the pixels must be back in their first order.
  rotate_cw_90(image);
  rotate_cw_270(image);
  EXPECT_EQ(pixel_numbers(image), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  rotate_cw_90(image);
  rotate_cw_90(image);
  rotate_180(image);
  EXPECT_EQ(pixel_numbers(image), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Orientation, SinglePixelAndEmptyImagesStayValid) {
  PixelImage one{1, 1, PixelLayout::rgb8, std::vector<std::uint8_t>{1, 2, 3}};
  // A 1 x 1 image keeps its size under a quarter turn, so its third sample must still be 3.
  rotate_cw_90(one);
  EXPECT_EQ(one.u8()[2], 3);
  PixelImage empty{0, 0, PixelLayout::gray8, std::vector<std::uint8_t>{}};
  // A 0 x 0 image has no samples; after a turn and a flip it must still report width 0.
  rotate_cw_270(empty);
  flip_left_right(empty);
  EXPECT_EQ(empty.width, 0u);
}

}  // namespace
}  // namespace tosvik
