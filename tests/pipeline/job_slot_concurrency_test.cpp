#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/job_slot.hpp"

namespace tosvik {
namespace {

TEST(JobSlotConcurrency, RacingRegistrationsLetExactlyOneJobIn) {
  JobSlot slot;
  constexpr int kThreads = 8;
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::optional<JobGuard>> guards(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        auto job = begin_resize_job(slot);
        if (job) {
          accepted.fetch_add(1);
          guards[i].emplace(std::move(*job));
        } else {
          refused.fetch_add(1);
        }
        (void)cancel_resize(slot);
      });
    }
    go.store(true);
  }
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  for (auto& guard : guards) {
    if (guard) EXPECT_TRUE(guard->cancel_flag().load());
  }
}

}  // namespace
}  // namespace tosvik
