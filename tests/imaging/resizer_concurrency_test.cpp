/*
 * Runs the same set of resizes on four threads at once and checks every result against bytes
 * computed beforehand on one thread. pattern builds pseudo-random RGB or RGBA pictures, and the
 * expected bytes come from resize_with_filter. Each thread repeats all jobs through resize_to_fit,
 * counting results that fail or differ.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "imaging/resizer.hpp"

namespace tosvik {
namespace {

PixelImage pattern(std::uint32_t width, std::uint32_t height, bool alpha, unsigned seed) {
  const unsigned channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * channels);
  std::uint32_t state = seed;
  for (auto& b : bytes) {
    // A linear congruential step per byte, seeded per image; the top byte of the state is kept
    // because the low bits of such a generator cycle quickly.
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return {width, height, alpha ? PixelLayout::rgba8 : PixelLayout::rgb8, std::move(bytes)};
}

// Every thread keeps its own resizer; results must not depend on what other threads resize
// at the same time, nor on what the same thread resized before.
TEST(ResizerConcurrency, ThreadsResizeIndependently) {
  struct Job {
    PixelImage image;
    std::uint32_t target;
    ResampleMode mode;
  };
  std::vector<Job> jobs;
  // Six jobs of different sizes, with alpha on odd i and bilinear for i = 0 and 3, so the threads
  // mix channel counts and filters.
  for (unsigned i = 0; i < 6; ++i) {
    jobs.push_back({pattern(150 + 13 * i, 100 + 7 * i, i % 2 == 1, i + 1), 40u + 9 * i,
                    i % 3 == 0 ? ResampleMode::bilinear : ResampleMode::lanczos3});
  }
  std::vector<std::vector<std::uint8_t>> expected;
  for (const Job& job : jobs) {
    auto out = resize_with_filter(job.image, job.image.width, job.image.height, job.target, job.mode);
    ASSERT_TRUE(out);
    expected.push_back(std::move(out->pixels));
  }
  std::vector<int> mismatches(4, 0);
  {
    // The jthreads join when this block ends, so the counts are read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < mismatches.size(); ++t) {
      // Thread t starts at job t, so the threads tend to work on different images at the same
      // time. The three rounds check that earlier work on the same thread leaves no trace.
      threads.emplace_back([&, t] {
        for (unsigned round = 0; round < 3; ++round) {
          for (std::size_t j = 0; j < jobs.size(); ++j) {
            const Job& job = jobs[(j + t) % jobs.size()];
            auto out = resize_to_fit(job.image, job.image.width, job.image.height, job.target, job.mode);
            // Each thread increments only its own element of mismatches, so no counter is written
            // by two threads.
            if (!out || out->pixels != expected[(j + t) % jobs.size()]) ++mismatches[t];
          }
        }
      });
    }
  }
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace tosvik
