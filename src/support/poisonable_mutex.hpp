#pragma once
// A mutex that remembers when a holder left it by an exception. Each lock site decides whether
// a poisoned lock is refused or used as if sound.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace tosvik {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
    }
    // True when the lock was poisoned at the moment it was taken or re-taken.
    bool poisoned() const { return owner_->poisoned_.load(std::memory_order_relaxed); }
    // The underlying lock, for waiting on a std::condition_variable.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Guard lock() { return Guard(*this, std::unique_lock<std::mutex>(mutex_)); }
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(lock));
  }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace tosvik
