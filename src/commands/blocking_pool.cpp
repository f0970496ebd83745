#include "commands/blocking_pool.hpp"

#include <pthread.h>

#include <atomic>

#include <fmt/format.h>

namespace tosvik {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  std::deque<Item> never_run;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    never_run.swap(queue_);
  }
  wake_.notify_all();
  for (Item& item : never_run) item(false);
  threads_.clear();  // joins; running work finishes first
}

void BlockingPool::submit(Item item) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    item(false);
    return;
  }
  queue_.push_back(std::move(item));
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { serve(); });
  } else {
    wake_.notify_one();
  }
}

void BlockingPool::serve() {
  pthread_setname_np(pthread_self(), "tosvik-blocking");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item(true);
    item = nullptr;
    lock.lock();
  }
}

BlockingPool& BlockingPool::shared() {
  // Never destroyed: a job still running when the process exits must not hold up its end.
  static BlockingPool* pool = new BlockingPool(4);
  return *pool;
}

std::string task_panicked_text(std::uint64_t task, const std::string& message) {
  return fmt::format("task {} panicked with message {}", task, message);
}

std::string task_panicked_text(std::uint64_t task) { return fmt::format("task {} panicked", task); }

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tosvik
