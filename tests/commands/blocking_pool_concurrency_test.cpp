/*
 * Runs `spawn_blocking` and `BlockingPool` under concurrent use. The `spawn` helper wraps each
 * piece of work in a closure that owns an `Owned`. The destruction of that `Owned` sets a shared
 * flag, and the finish callback stores both the result and that flag in a promise. Each test can
 * then check the value or failure text, and whether the work's captures were gone before finish
 * ran. The tests cover how values and exceptions are handed over, cancellation of work that is
 * submitted or queued while the pool is destroyed on another thread, threads running side by side,
 * the end of idle threads, and a thread bound. Every wait is bounded by the test deadline, so a
 * hang fails the test instead of stalling it.
 */
#include "commands/blocking_pool.hpp"

#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/deadline.hpp"

namespace tosvik {
namespace {

// Sets its flag when destroyed: stands for what the work owns, such as a job registration.
struct Owned {
  explicit Owned(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  // The defaulted move leaves the source's pointer null. Only the last owner of the flag can set
  // it, and moving the closure around does not report a release too early.
  Owned(Owned&&) = default;
  ~Owned() {
    if (released_) released_->store(true);
  }
  std::shared_ptr<std::atomic<bool>> released_;
};

// What the finish callback received, and whether the work's captures had already been destroyed at
// that moment.
struct Outcome {
  Result<int> value;
  bool released_before_finish = false;
};

// Runs `work` on `pool` owning an `Owned`, and returns what `finish` saw.
std::future<Outcome> spawn(BlockingPool& pool, std::move_only_function<int()> work) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  // `std::promise` is move-only, so it is held through a `shared_ptr` that the finish callback can
  // capture by copy.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  spawn_blocking<int>(
      pool, [owned = Owned(released), work = std::move(work)]() mutable -> Result<int> { return work(); },
      [promise, released](Result<int> value) {
        // The flag is read when finish runs. It is true only if the work closure, and with it its
        // `Owned`, was destroyed before this point.
        promise->set_value({std::move(value), released->load()});
      });
  return future;
}

// Empty for a value, so two outcomes with values compare equal and two failures compare by their
// messages.
std::string failure_text(const Outcome& outcome) { return outcome.value ? "" : outcome.value.error().message; }

using testing::kTestDeadline;

// False once the test deadline passes, instead of blocking without end.
bool ready(std::future<void>& future) { return future.wait_for(kTestDeadline) == std::future_status::ready; }

TEST(SpawnBlocking, HandsOverTheValueOrTheFaultOfTheWork) {
  BlockingPool pool("test-pool");
  struct Case {
    std::move_only_function<int()> work;
    const char* text;  // pattern of the failure text, empty for a value
  };
  // One case returns a value and three throw: a standard exception, a `std::bad_alloc`, and a
  // non-exception `int`. The int leaves only "task N panicked" with no message.
  Case cases[] = {
      {[] { return 7; }, ""},
      {[]() -> int { throw std::runtime_error("boom"); }, R"(task \d+ panicked with message boom)"},
      {[]() -> int { throw std::bad_alloc(); }, R"(task \d+ panicked with message std::bad_alloc)"},
      {[]() -> int { throw 42; }, R"(task \d+ panicked)"},
  };
  for (Case& c : cases) {
    // Moving out leaves the case's function empty; each case is used once.
    auto future = spawn(pool, std::move(c.work));
    ASSERT_EQ(future.wait_for(kTestDeadline), std::future_status::ready);
    const Outcome outcome = future.get();
    // The captures must be released before finish also when the work threw.
    EXPECT_TRUE(outcome.released_before_finish);
    if (*c.text == '\0') {
      ASSERT_TRUE(outcome.value);
      EXPECT_EQ(*outcome.value, 7);
    } else {
      EXPECT_TRUE(std::regex_match(failure_text(outcome), std::regex(c.text))) << failure_text(outcome);
    }
  }
}

// The two pieces of work are identical, so different texts can come only from the task number in
// each message.
TEST(SpawnBlocking, NumbersEachPieceOfWorkApart) {
  BlockingPool pool("test-pool");
  auto first = spawn(pool, []() -> int { throw 1; }).get();
  auto second = spawn(pool, []() -> int { throw 1; }).get();
  EXPECT_NE(failure_text(first), failure_text(second));
}

TEST(SpawnBlocking, WorkSubmittedWhileThePoolStopsIsCancelledAndReleased) {
  auto pool = std::make_unique<BlockingPool>("test-pool");
  // `unique_ptr::reset` clears its stored pointer before it deletes the pool. This raw pointer
  // stays the way to submit probes while the destructor runs on the stopper thread.
  BlockingPool* stopping = pool.get();
  std::promise<void> started, go_on;
  // The work blocks on `go_on`, so the pool's destructor has running work to wait for during the
  // whole probing loop.
  auto running = spawn(*pool, [&] {
    started.set_value();
    go_on.get_future().wait();
    return 1;
  });
  auto started_future = started.get_future();
  ASSERT_TRUE(ready(started_future));
  // The pool waits for the running work; until it has begun to stop, new work still runs.
  std::thread stopper([&] { pool.reset(); });
  std::optional<Outcome> cancelled;
  // Each probe runs normally, returning 2, until the destructor has begun. The loop retries until
  // a probe comes back as a failure, which is kept as the cancellation.
  const bool answered_at_once = testing::eventually([&] {
    auto probe = spawn(*stopping, [] { return 2; });
    // A probe that is not answered within the deadline counts as a miss, and the loop tries again.
    if (probe.wait_for(kTestDeadline) != std::future_status::ready) return false;
    Outcome outcome = probe.get();
    if (!outcome.value) cancelled = std::move(outcome);
    return cancelled.has_value();
  });
  // Releasing the running work only after the probing keeps the destructor waiting throughout. The
  // destructor cannot return before this, and `join` would otherwise block.
  go_on.set_value();
  stopper.join();
  ASSERT_TRUE(answered_at_once);
  EXPECT_TRUE(std::regex_match(failure_text(*cancelled), std::regex(R"(task \d+ was cancelled)")));
  EXPECT_TRUE(cancelled->released_before_finish);
  // Work that was running when the pool stopped still finishes with its own value.
  const Outcome finished = running.get();
  ASSERT_TRUE(finished.value);
  EXPECT_EQ(*finished.value, 1);
}

// Starts `count` pieces of work that each wait for `go`; true when all of them run at once.
bool all_run_side_by_side(BlockingPool& pool, int count, std::shared_future<void> go,
                          std::vector<std::future<Outcome>>& outcomes) {
  // Shared by every closure. The piece that brings the count to `count` sets it, exactly once,
  // because `++` on the atomic returns each new value to one caller only.
  auto all_started = std::make_shared<std::promise<void>>();
  auto all_started_future = all_started->get_future();
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < count; ++i) {
    outcomes.push_back(spawn(pool, [all_started, started, count, go] {
      if (++*started == count) all_started->set_value();
      go.wait();
      return 0;
    }));
  }
  // False when fewer than `count` pieces started within the deadline. The started pieces still
  // wait on `go` until the caller sets it.
  return ready(all_started_future);
}

TEST(BlockingPool, RunsAnyNumberOfPiecesOfWorkSideBySide) {
  BlockingPool pool("test-pool");
  std::promise<void> go_on;
  std::vector<std::future<Outcome>> outcomes;
  // `go_on` is set after the check whatever its result, so no work waits forever.
  const bool side_by_side = all_run_side_by_side(pool, 12, go_on.get_future().share(), outcomes);
  go_on.set_value();
  EXPECT_TRUE(side_by_side);
  for (auto& outcome : outcomes) EXPECT_TRUE(outcome.get().value);
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsAFreshOne) {
  // A keep-alive of 20 ms lets idle threads end quickly.
  BlockingPool pool("test-pool", std::chrono::milliseconds(20));
  std::promise<void> go_on;
  std::vector<std::future<Outcome>> outcomes;
  const bool side_by_side = all_run_side_by_side(pool, 3, go_on.get_future().share(), outcomes);
  go_on.set_value();
  EXPECT_TRUE(side_by_side);
  for (auto& outcome : outcomes) EXPECT_TRUE(outcome.get().value);
  // Once all three pieces are done, each thread idles past its keep-alive and ends.
  EXPECT_TRUE(testing::eventually([&] { return pool.thread_count() == 0; }));
  // With no threads left, new work must start a fresh one.
  auto again = spawn(pool, [] { return 5; });
  ASSERT_EQ(again.wait_for(kTestDeadline), std::future_status::ready);
  EXPECT_EQ(*again.get().value, 5);
}

TEST(BlockingPool, KeepsItsThreadsAtTheBoundAndRunsTheRestAsThreadsFree) {
  BlockingPool pool("test-pool", BlockingPool::kDefaultKeepAlive, 2);
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  auto running = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<Outcome>> outcomes;
  for (int i = 0; i < 5; ++i) {
    // Each piece returns its own index, so the results also show that every future got its own
    // work's value.
    outcomes.push_back(spawn(pool, [running, go, i] {
      ++*running;
      go.wait();
      return i;
    }));
  }
  // With a bound of 2, only two pieces start; the other three stay queued.
  EXPECT_TRUE(testing::eventually([&] { return running->load() == 2; }));
  // The queued work has not made the pool start a thread beyond the bound.
  EXPECT_EQ(pool.thread_count(), 2u);
  go_on.set_value();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(outcomes[i].wait_for(kTestDeadline), std::future_status::ready);
    const Outcome outcome = outcomes[i].get();
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, i);
  }
  // All five ran, the queued three once the first threads came free.
  EXPECT_EQ(running->load(), 5);
}

TEST(BlockingPool, WorkQueuedBeyondTheBoundIsCancelledWhenThePoolGoes) {
  // A bound of 1 means that, once the blocking work holds the only thread, everything else queues.
  auto pool = std::make_unique<BlockingPool>("test-pool", BlockingPool::kDefaultKeepAlive, 1);
  std::promise<void> started, go_on;
  auto running = spawn(*pool, [&] {
    started.set_value();
    go_on.get_future().wait();
    return 1;
  });
  auto started_future = started.get_future();
  ASSERT_TRUE(ready(started_future));
  std::vector<std::future<Outcome>> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(spawn(*pool, [] { return 2; }));
  // `go_on` is not yet set, so the destructor is still waiting for the running work. The queued
  // pieces must be answered as cancelled during that wait.
  std::thread stopper([&] { pool.reset(); });
  for (auto& outcome : queued) {
    ASSERT_EQ(outcome.wait_for(kTestDeadline), std::future_status::ready);
    const Outcome cancelled = outcome.get();
    EXPECT_TRUE(std::regex_match(failure_text(cancelled), std::regex(R"(task \d+ was cancelled)")));
    EXPECT_TRUE(cancelled.released_before_finish);
  }
  go_on.set_value();
  stopper.join();
  EXPECT_EQ(*running.get().value, 1);
}

}  // namespace
}  // namespace tosvik
