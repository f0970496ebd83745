/*
 * Exercises a MemoryBudget from several threads. Granted bytes never pass the limit. An acquire
 * that does not fit sleeps until a release or a raised limit makes room, or fails once the lock is
 * poisoned. Waiter starts such an acquire on its own thread and returns only once
 * MemoryBudgetTestAccess reports a sleeping acquirer, so each test can confirm nothing was granted
 * before it frees room.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "pipeline/memory_budget.hpp"
#include "pipeline/memory_budget_access.hpp"

namespace tosvik {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// Runs `acquire` on a thread of its own and returns once that thread is asleep in the budget
// (or has finished, which the caller then sees in `finished`).
class Waiter {
 public:
  Waiter(MemoryBudget& budget, std::function<void()> acquire)
      : thread_([this, acquire = std::move(acquire)] {
          acquire();
          finished = true;
        }) {
    while (MemoryBudgetTestAccess::waiting(budget) == 0 && !finished) std::this_thread::yield();
  }
  void join() { thread_.join(); }
  // Declared before thread_, so it is initialized before the thread can write it, and thread_ is
  // destroyed (joining) before it.
  std::atomic<bool> finished{false};

 private:
  std::jthread thread_;
};

TEST(MemoryBudgetConcurrency, ManyWorkersNeverPassTheLimitAndReturnEverything) {
  MemoryBudget budget;
  std::atomic<std::uint64_t> held{0};
  std::atomic<bool> over_limit{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937_64 random(static_cast<std::uint64_t>(t));
      for (int i = 0; i < 300; ++i) {
        // Each thread seeds with its index, so the sequence of sizes repeats from run to run.
        const std::uint64_t bytes = (random() % 4 + 1) * (GiB / 4);  // 0.25 .. 1 GiB
        auto granted = budget.acquire(bytes);
        ASSERT_TRUE(granted);
        MemoryReservation reservation(budget, *granted);
        // held rises only after a grant and falls before the reservation releases, so it never
        // exceeds in_use. Reservations of at most 1 GiB each summing past the default 2 GiB limit
        // would mean the budget granted too much.
        if (held.fetch_add(bytes) + bytes > budget.limit() || budget.in_use() > budget.limit()) over_limit = true;
        std::this_thread::yield();  // hold the bytes a while, so that reservations overlap
        held.fetch_sub(bytes);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(over_limit);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudgetConcurrency, AWaiterIsGrantedOnlyAfterTheReleaseThatMakesRoom) {
  MemoryBudget budget;
  auto first = budget.acquire(GiB + GiB / 2);
  ASSERT_TRUE(first);
  std::atomic<bool> granted{false};
  Waiter second(budget, [&] {
    auto reservation = budget.acquire(GiB + GiB / 2);
    ASSERT_TRUE(reservation);
    granted = true;
    budget.release(*reservation);
  });
  EXPECT_FALSE(second.finished);  // 3 GiB would not fit the 2 GiB limit
  EXPECT_FALSE(granted);
  budget.release(*first);
  second.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudgetConcurrency, AWaiterIsWokenByARaisedLimit) {
  MemoryBudget budget;
  auto held = budget.acquire(GiB + GiB / 2);
  ASSERT_TRUE(held);
  std::atomic<bool> granted{false};
  Waiter waiter(budget, [&] {
    auto reservation = budget.acquire(GiB);
    ASSERT_TRUE(reservation);
    granted = true;
  });
  EXPECT_FALSE(waiter.finished);
  EXPECT_FALSE(granted);
  budget.set_limit(4 * GiB);
  waiter.join();
  EXPECT_TRUE(granted);
  // The raised limit woke the waiter, and its 1 GiB is never released, so in_use is 1.5 + 1 = 2.5
  // GiB.
  EXPECT_EQ(budget.in_use(), GiB + GiB / 2 + GiB);
}

TEST(MemoryBudgetConcurrency, AWaiterFailsWhenTheLockIsPoisonedWhileItWaits) {
  MemoryBudget budget;
  auto held = budget.acquire(2 * GiB);
  ASSERT_TRUE(held);
  std::atomic<bool> done{false};
  std::string message;
  Waiter waiter(budget, [&] {
    auto reservation = budget.acquire(GiB);
    ASSERT_FALSE(reservation);
    message = reservation.error().message;
    done = true;
  });
  ASSERT_FALSE(waiter.finished);  // poisoned only once the waiter sleeps
  MemoryBudgetTestAccess::poison(budget);
  budget.release(*held);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(message, "メモリ管理ロックエラー");
}

}  // namespace
}  // namespace tosvik
