#include "commands/blocking_pool.hpp"

#include <future>
#include <memory>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tosvik {
namespace {

// Sets its flag when destroyed: stands for what the work owns, such as a job registration.
struct Owned {
  explicit Owned(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  Owned(Owned&&) = default;
  ~Owned() {
    if (released_) released_->store(true);
  }
  std::shared_ptr<std::atomic<bool>> released_;
};

struct Outcome {
  Result<int> value;
  bool released_before_finish = false;
};

// Runs `work` on `pool` owning an `Owned`, and returns what `finish` saw.
std::future<Outcome> spawn(BlockingPool& pool, std::move_only_function<int()> work) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  spawn_blocking<int>(
      pool,
      [owned = Owned(released), work = std::move(work)]() mutable -> Result<int> { return work(); },
      [promise, released](Result<int> value) { promise->set_value({std::move(value), released->load()}); });
  return future;
}

std::string failure_text(const Outcome& outcome) { return outcome.value ? "" : outcome.value.error().message; }

TEST(SpawnBlocking, HandsOverTheValueOrTheFaultOfTheWork) {
  BlockingPool pool(2);
  struct Case {
    std::move_only_function<int()> work;
    const char* text;  // pattern of the failure text, empty for a value
  };
  Case cases[] = {
      {[] { return 7; }, ""},
      {[]() -> int { throw std::runtime_error("boom"); }, R"(task \d+ panicked with message boom)"},
      {[]() -> int { throw std::bad_alloc(); }, R"(task \d+ panicked with message std::bad_alloc)"},
      {[]() -> int { throw 42; }, R"(task \d+ panicked)"},
  };
  for (Case& c : cases) {
    const Outcome outcome = spawn(pool, std::move(c.work)).get();
    EXPECT_TRUE(outcome.released_before_finish);
    if (*c.text == '\0') {
      ASSERT_TRUE(outcome.value);
      EXPECT_EQ(*outcome.value, 7);
    } else {
      EXPECT_TRUE(std::regex_match(failure_text(outcome), std::regex(c.text))) << failure_text(outcome);
    }
  }
}

TEST(SpawnBlocking, NumbersEachPieceOfWorkApart) {
  BlockingPool pool(1);
  auto first = spawn(pool, []() -> int { throw 1; }).get();
  auto second = spawn(pool, []() -> int { throw 1; }).get();
  EXPECT_NE(failure_text(first), failure_text(second));
}

TEST(SpawnBlocking, WorkQueuedWhenThePoolStopsIsCancelledAndReleased) {
  auto pool = std::make_unique<BlockingPool>(1);
  std::promise<void> started, go_on;
  auto running = spawn(*pool, [&] {
    started.set_value();
    go_on.get_future().wait();
    return 1;
  });
  started.get_future().wait();
  auto queued = spawn(*pool, [] { return 2; });
  std::thread stopper([&] { pool.reset(); });
  const Outcome cancelled = queued.get();  // answered before the running work ends
  go_on.set_value();
  stopper.join();
  EXPECT_TRUE(std::regex_match(failure_text(cancelled), std::regex(R"(task \d+ was cancelled)")));
  EXPECT_TRUE(cancelled.released_before_finish);
  const Outcome finished = running.get();
  ASSERT_TRUE(finished.value);
  EXPECT_EQ(*finished.value, 1);
}

TEST(BlockingPool, RunsWorkSideBySideUpToItsLimit) {
  BlockingPool pool(3);
  std::promise<void> all_started;
  std::atomic<int> started{0};
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  std::vector<std::future<Outcome>> outcomes;
  for (int i = 0; i < 3; ++i) {
    outcomes.push_back(spawn(pool, [&, go] {
      if (++started == 3) all_started.set_value();
      go.wait();
      return 0;
    }));
  }
  all_started.get_future().wait();  // three at once, or this never returns
  go_on.set_value();
  for (auto& outcome : outcomes) EXPECT_TRUE(outcome.get().value);
}

}  // namespace
}  // namespace tosvik
