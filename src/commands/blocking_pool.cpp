/*
 * Runs blocking work on detached threads that share one mutex-guarded queue. submit queues the
 * work and then wakes an idle thread, starts a new one, or refuses it. Each thread runs serve,
 * which waits for work for up to the keep-alive time. idle_ and live_ count waiting and existing
 * threads, and the destructor waits for live_ to reach zero.
 */
#include "commands/blocking_pool.hpp"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/thread_name.hpp"

namespace tosvik {

BlockingPool::BlockingPool(std::string thread_name, std::chrono::milliseconds keep_alive, std::size_t max_threads)
    : thread_name_(std::move(thread_name)), keep_alive_(keep_alive), max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  std::deque<Item> never_run;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The queue is taken under the lock, so no thread can start these items once stopping_ is set.
    never_run.swap(queue_);
  }
  wake_.notify_all();
  // Items are told outside the lock, so their callbacks may call submit without deadlock.
  for (Item& item : never_run) item(false);
  std::unique_lock lock(mutex_);
  thread_ended_.wait(lock, [this] { return live_ == 0; });  // running work finishes first
}

void BlockingPool::submit(Item item) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    item(false);
    return;
  }
  queue_.push_back(std::move(item));
  // Each idle thread can take one queued item. For example, with two idle threads and two queued
  // items, one thread is woken and no new thread starts.
  if (queue_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  if (live_ < max_threads_ && start_thread()) return;
  if (live_ > 0) return;  // a busy thread takes it when it is free
  // No thread at all to run it: the caller hears that it did not run.
  Item refused = std::move(queue_.back());
  queue_.pop_back();
  lock.unlock();
  refused(false);
}

std::size_t BlockingPool::thread_count() {
  std::lock_guard lock(mutex_);
  return live_;
}

bool BlockingPool::start_thread() {
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++live_;
  return true;
}

void BlockingPool::serve() {
  name_current_thread(thread_name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // The wait returns when there is work, when the pool is stopping, or after keep_alive_ with
    // neither.
    wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) break;  // idle for the keep-alive time, or stopping with nothing left
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item(true);
    // The item is destroyed before the lock is retaken, so whatever it owns is released outside
    // the lock.
    item = nullptr;
    lock.lock();
  }
  --live_;
  // This wakes the destructor, which waits for live_ to reach zero.
  thread_ended_.notify_all();
}

std::string task_panicked_text(std::uint64_t task, const std::string& message) {
  return fmt::format("task {} panicked with message {}", task, message);
}

std::string task_panicked_text(std::uint64_t task) { return fmt::format("task {} panicked", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough because only the uniqueness of each number matters; numbering starts
  // at 1.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tosvik
