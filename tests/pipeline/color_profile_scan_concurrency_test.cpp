/*
 * Checks that a colour-profile scan waits while another holder has reserved the whole process
 * memory budget. Once that reservation is released, the scan finishes, classifies its one file and
 * leaves nothing reserved.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "pipeline/color_profile_scan.hpp"
#include "pipeline/process_state.hpp"

namespace tosvik {
namespace {

TEST(ColorProfileScanConcurrency, ScanWaitsWhileAJobHoldsTheBudgetThenContinues) {
  const std::string bare = testing::write_temp_file("held_bare.png", test::png_file({}));
  init_memory_budget();
  MemoryBudget& budget = process_memory_budget();
  auto held = budget.acquire(budget.limit());
  ASSERT_TRUE(held);
  std::atomic<bool> finished{false};
  ColorProfileReport report;
  std::jthread scan([&] {
    report = classify_color_profiles({bare});
    finished.store(true);
  });
  // The pause gives the scan thread time to reach its own reservation; finishing within it would
  // show the scan never waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  budget.release(*held);
  scan.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(report.untagged_rgb_files, (std::vector<std::string>{bare}));
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace tosvik
