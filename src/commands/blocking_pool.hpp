#pragma once
// A pool for the long commands' blocking work. A thread starts whenever work arrives and no
// idle thread is there to take it, up to a bound: a burst of calls costs a bounded number of
// threads, and the work beyond them waits in the queue for the first thread that is free. A
// thread idle for the keep-alive time ends. Work that is still queued when the pool goes away
// is not run but told so, so every caller hears back exactly once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "support/result.hpp"

namespace tosvik {

class BlockingPool {
 public:
  // `run` is true when the work may run, false when the pool is shutting down before it ran.
  using Item = std::move_only_function<void(bool run)>;

  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};
  static constexpr std::size_t kMaxThreads = 256;

  // The threads carry `thread_name`, so that the pools can be told apart.
  explicit BlockingPool(std::string thread_name, std::chrono::milliseconds keep_alive = kDefaultKeepAlive,
                        std::size_t max_threads = kMaxThreads);
  // Answers the queued work as not run, then waits until every thread has ended.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Item item);

  // Threads alive now, busy or idle.
  std::size_t thread_count();

 private:
  // Starts one more thread; false when the system refuses one.
  bool start_thread();
  void serve();

  const std::string thread_name_;
  const std::chrono::milliseconds keep_alive_;
  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable thread_ended_;
  std::deque<Item> queue_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

// Texts for blocking work that did not yield a value.
std::string task_panicked_text(std::uint64_t task, const std::string& message);
std::string task_panicked_text(std::uint64_t task);
std::string task_cancelled_text(std::uint64_t task);

// Runs `work` on `pool` and hands its value to `finish`; an exception escaping `work` and a
// shutdown before it ran reach `finish` as the failure texts above, with a number that names
// this piece of work. `work` is destroyed before `finish` is called, so whatever it owns (such
// as a job registration) is released before the caller answers.
template <class T>
void spawn_blocking(BlockingPool& pool, std::move_only_function<Result<T>()> work,
                    std::move_only_function<void(Result<T>)> finish);

std::uint64_t next_task_number();

template <class T>
void spawn_blocking(BlockingPool& pool, std::move_only_function<Result<T>()> work,
                    std::move_only_function<void(Result<T>)> finish) {
  const std::uint64_t task = next_task_number();
  pool.submit([task, work = std::move(work), finish = std::move(finish)](bool run) mutable {
    if (!run) {
      work = nullptr;
      finish(fail(task_cancelled_text(task)));
      return;
    }
    Result<T> outcome = [&]() -> Result<T> {
      auto owned = std::move(work);
      try {
        return owned();
      } catch (const std::exception& fault) {
        return fail(task_panicked_text(task, fault.what()));
      } catch (...) {
        return fail(task_panicked_text(task));
      }
    }();
    finish(std::move(outcome));
  });
}

}  // namespace tosvik
