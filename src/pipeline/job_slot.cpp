#include "pipeline/job_slot.hpp"

namespace tosvik {
namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kBusy = "別の変換を実行中です";

}  // namespace

JobGuard::~JobGuard() {
  if (slot_ == nullptr) return;
  std::shared_ptr<CancelFlag> taken;
  {
    auto guard = slot_->mutex_.lock();  // a poisoned lock is used as if sound: always emptied
    taken = std::move(slot_->flag_);
    slot_->released_.notify_all();  // under the lock: a waiter may end the slot once it sees it empty
  }
}

Result<JobGuard> begin_resize_job(JobSlot& slot) {
  auto guard = slot.mutex_.lock();
  if (guard.poisoned()) return fail(kPoisoned);
  if (slot.flag_) return fail(kBusy);
  auto flag = std::make_shared<CancelFlag>(false);
  slot.flag_ = flag;
  return JobGuard(slot, std::move(flag));
}

Result<bool> cancel_resize(JobSlot& slot) {
  auto guard = slot.mutex_.lock();
  if (guard.poisoned()) return fail(kPoisoned);
  if (!slot.flag_) return false;
  slot.flag_->store(true, std::memory_order_relaxed);
  return true;
}

bool stop_running_job(std::chrono::milliseconds limit, JobSlot& slot) {
  auto guard = slot.mutex_.lock();  // a poisoned lock is used as if sound: the process is ending
  if (slot.flag_) slot.flag_->store(true, std::memory_order_relaxed);
  return slot.released_.wait_for(guard.native(), limit, [&slot] { return slot.flag_ == nullptr; });
}

}  // namespace tosvik
