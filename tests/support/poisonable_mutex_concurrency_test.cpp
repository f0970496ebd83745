/*
 * Tests a mutex that becomes poisoned when a guard is released during exception unwinding. A
 * normal release leaves it clean, even after an exception is caught inside the guard's scope. Once
 * poisoned, a later lock still succeeds and reports the poison.
 */
#include "support/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tosvik {
namespace {

TEST(PoisonableMutex, ReleaseDuringUnwindingPoisons) {
  PoisonableMutex m;
  try {
    auto guard = m.lock();
    throw std::runtime_error("holder crashed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto guard = m.lock();
  EXPECT_TRUE(guard.poisoned());
}

TEST(PoisonableMutex, NormalReleaseAndCaughtExceptionsInsideDoNotPoison) {
  PoisonableMutex m;
  {
    auto guard = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(PoisonableMutex, TryLockFailsWhileHeldAndExcludesOthers) {
  PoisonableMutex m;
  auto held = m.lock();
  // try_lock runs on another thread while the guard is still held.
  std::thread other([&] { EXPECT_FALSE(m.try_lock().has_value()); });
  other.join();

  int counter = 0;
  PoisonableMutex shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto g = shared.lock();
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each add 1000 under the lock, so lost updates would leave less than 4000.
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace tosvik
