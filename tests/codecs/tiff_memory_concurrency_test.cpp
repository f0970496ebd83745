#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codecs/tiff_memory.hpp"
#include "common/image_bytes.hpp"

namespace tosvik {
namespace {

// Each handle reports its errors to its own state: failing and succeeding opens on other
// threads neither see nor disturb each other.
TEST(TiffMemory, HandlesAreIndependentAcrossThreads) {
  const Bytes profile(100, 42);
  const Bytes good = test::tiff_file(&profile);
  const Bytes bad{'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f};
  std::vector<int> outcomes(8, -1);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < outcomes.size(); ++t) {
      threads.emplace_back([&, t] {
        int ok = 1;
        for (int round = 0; round < 20; ++round) {
          auto opened = TiffMemory::open(t % 2 ? bad : good);
          if (t % 2) {
            ok &= !opened && !opened.error().message.empty();
          } else {
            ok &= opened && read_tiff_icc_profile(*opened) == profile;
          }
        }
        outcomes[t] = ok;
      });
    }
  }
  for (int o : outcomes) EXPECT_EQ(o, 1);
}

}  // namespace
}  // namespace tosvik
