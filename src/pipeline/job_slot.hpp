#pragma once
// The process-wide registration of the one running conversion job and its cancel flag. The
// caller of begin_resize_job keeps the JobGuard until the job has returned; cancel_resize sets
// the registered job's flag. Every job gets a fresh flag, so a cancelled job never stops the
// next one.

#include <chrono>
#include <condition_variable>
#include <memory>

#include "pipeline/process_state.hpp"
#include "support/cancel_flag.hpp"
#include "support/poisonable_mutex.hpp"
#include "support/result.hpp"

namespace tosvik {

class JobGuard;

class JobSlot {
 private:
  friend class JobGuard;
  friend struct JobSlotTestAccess;
  friend Result<JobGuard> begin_resize_job(JobSlot& slot);
  friend Result<bool> cancel_resize(JobSlot& slot);
  friend bool stop_running_job(std::chrono::milliseconds limit, JobSlot& slot);
  PoisonableMutex mutex_;
  std::condition_variable released_;
  std::shared_ptr<CancelFlag> flag_;
};

class JobGuard {
 public:
  JobGuard(JobGuard&& other) noexcept : slot_(other.slot_), flag_(std::move(other.flag_)) { other.slot_ = nullptr; }
  JobGuard& operator=(JobGuard&&) = delete;
  ~JobGuard();

  // The job's cancel flag, borrowed by the running job for as long as the guard lives.
  const CancelFlag& cancel_flag() const { return *flag_; }

 private:
  friend Result<JobGuard> begin_resize_job(JobSlot& slot);
  JobGuard(JobSlot& slot, std::shared_ptr<CancelFlag> flag) : slot_(&slot), flag_(std::move(flag)) {}
  JobSlot* slot_;
  std::shared_ptr<CancelFlag> flag_;
};

// Registers a new job with a fresh flag. Refused with "別の変換を実行中です" while a job is
// registered, and with the poisoned-lock text when the slot's lock is poisoned.
Result<JobGuard> begin_resize_job(JobSlot& slot = current_job());

// Sets the registered job's flag and answers true; false when no job is registered.
Result<bool> cancel_resize(JobSlot& slot = current_job());

// Cancels the registered job, if any, and waits until it has ended (its guard is gone) or
// `limit` has passed; true when no job is registered any more. For the end of the process:
// files the job is writing are then complete, where an exit would cut them off.
bool stop_running_job(std::chrono::milliseconds limit, JobSlot& slot = current_job());

}  // namespace tosvik
