/*
 * Checks one JobSlot's rules on a single thread: a slot holds at most one registration,
 * cancel_resize sets the held job's flag and answers whether there was a job, and ending or moving
 * the JobGuard decides when the slot empties. JobSlotTestAccess reaches the slot's lock and flag
 * to see occupancy and to poison the lock. After poisoning, registering and cancelling fail, but a
 * guard's end still empties the slot. The process-wide slot reached through the default arguments
 * is checked last.
 */
#include "pipeline/job_slot.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tosvik {

struct JobSlotTestAccess {
  // Leaves the slot's lock by an exception, as a crashing holder would.
  static void poison(JobSlot& slot) {
    try {
      auto guard = slot.mutex_.lock();
      throw std::runtime_error("holder crashed");
    } catch (const std::runtime_error&) {
    }
  }
  static bool occupied(JobSlot& slot) {
    auto guard = slot.mutex_.lock();
    return slot.flag_ != nullptr;
  }
};

namespace {

constexpr const char* kBusy = "別の変換を実行中です";

TEST(JobSlot, CancelWithoutJobAnswersFalseAndChangesNothing) {
  JobSlot slot;
  // The answer is an expected value: success carrying false means there was no job, which is not
  // the same as an error.
  auto answer = cancel_resize(slot);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(JobSlotTestAccess::occupied(slot));
  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cancel_flag().load());
}

TEST(JobSlot, CancelSetsTheFlagAndAnswersTrueEachTime) {
  JobSlot slot;
  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cancel_flag().load());
  for (int i = 0; i < 2; ++i) {
    auto answer = cancel_resize(slot);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(job->cancel_flag().load());
  }
}

TEST(JobSlot, SecondJobIsRefusedWhileTheFirstRuns) {
  JobSlot slot;
  auto first = begin_resize_job(slot);
  ASSERT_TRUE(first);
  auto second = begin_resize_job(slot);
  ASSERT_FALSE(second);
  // The refusal carries the kBusy message and leaves the running job's flag untouched.
  EXPECT_EQ(second.error().message, kBusy);
  EXPECT_FALSE(first->cancel_flag().load());
  EXPECT_TRUE(JobSlotTestAccess::occupied(slot));
}

TEST(JobSlot, ReleasedSlotAcceptsANewJobWithAFreshFlag) {
  JobSlot slot;
  {
    auto job = begin_resize_job(slot);
    ASSERT_TRUE(job);
    // Cancelling does not end the registration; only the guard leaving this scope frees the slot.
    ASSERT_TRUE(cancel_resize(slot));
    EXPECT_TRUE(job->cancel_flag().load());
  }
  EXPECT_FALSE(JobSlotTestAccess::occupied(slot));
  auto next = begin_resize_job(slot);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->cancel_flag().load());
}

TEST(JobSlot, MovedGuardKeepsTheRegistrationUntilItEnds) {
  JobSlot slot;
  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  {
    JobGuard moved = std::move(*job);
    EXPECT_TRUE(JobSlotTestAccess::occupied(slot));
  }
  EXPECT_FALSE(JobSlotTestAccess::occupied(slot));
  EXPECT_TRUE(begin_resize_job(slot));
}

TEST(JobSlot, PoisonedLockRefusesBeginAndCancelButReleaseStillEmpties) {
  JobSlot slot;
  auto job = begin_resize_job(slot);
  ASSERT_TRUE(job);
  JobSlotTestAccess::poison(slot);
  auto cancelled = cancel_resize(slot);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(job->cancel_flag().load());
  auto again = begin_resize_job(slot);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
  { JobGuard ended = std::move(*job); }
  EXPECT_FALSE(JobSlotTestAccess::occupied(slot));
}

// The command and the job reach the process's one slot through the defaults: a job registered
// there is the one cancel_resize sets and the one that refuses the next registration.
TEST(JobSlot, ProcessSlotIsTheOneEveryDefaultReaches) {
  ASSERT_FALSE(JobSlotTestAccess::occupied(current_job()));
  {
    auto job = begin_resize_job();
    ASSERT_TRUE(job);
    EXPECT_TRUE(JobSlotTestAccess::occupied(current_job()));
    auto refused = begin_resize_job(current_job());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kBusy);
    // The expected value is compared with true, so this holds only if cancel_resize succeeded and
    // found the job.
    EXPECT_EQ(cancel_resize(), true);
    EXPECT_TRUE(job->cancel_flag().load());
  }
  EXPECT_FALSE(JobSlotTestAccess::occupied(current_job()));
  EXPECT_EQ(cancel_resize(), false);
}

}  // namespace
}  // namespace tosvik
