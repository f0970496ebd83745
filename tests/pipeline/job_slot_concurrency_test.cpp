/*
 * Races and waits on a JobSlot from several threads. Registrations begun at the same moment admit
 * exactly one job. stop_running_job sets the running job's cancel flag, then waits up to a limit
 * for its guard to release the slot.
 */
#include <atomic>
#include <chrono>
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
  // The winner moves its guard here so that it outlives its thread, which keeps the slot occupied;
  // every thread's later cancel_resize therefore reaches that one job.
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
    // All threads exist before this store, so their registrations start together rather than one
    // after another.
    go.store(true);
  }
  // The threads' scope has closed, so every jthread has joined before these counts are read.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  for (auto& guard : guards) {
    if (guard) EXPECT_TRUE(guard->cancel_flag().load());
  }
}

TEST(JobSlotConcurrency, StoppingTheRunningJobCancelsItAndWaitsForItsEnd) {
  JobSlot slot;
  EXPECT_TRUE(stop_running_job(std::chrono::milliseconds(0), slot)) << "no job: nothing to wait for";

  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  std::atomic<bool> ended_cancelled{false};
  std::jthread running([&, guard = std::move(*job)] {
    while (!guard.cancel_flag().load()) std::this_thread::yield();
    ended_cancelled.store(true);
  });
  EXPECT_TRUE(stop_running_job(std::chrono::minutes(1), slot));
  EXPECT_TRUE(ended_cancelled.load()) << "the wait ended before the job did";
  EXPECT_TRUE(begin_resize_job(slot));
}

TEST(JobSlotConcurrency, StoppingAJobThatDoesNotEndGivesUpAtTheLimit) {
  JobSlot slot;
  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  // The guard stays alive in this thread and never ends, so the wait gives up after 10 ms with the
  // flag set and the slot still taken.
  EXPECT_FALSE(stop_running_job(std::chrono::milliseconds(10), slot));
  EXPECT_TRUE(job->cancel_flag().load());
  EXPECT_FALSE(begin_resize_job(slot));
}

}  // namespace
}  // namespace tosvik
