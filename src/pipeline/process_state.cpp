/*
 * Each accessor returns a function-local static that is built on the first call and kept until the
 * process ends, so every caller of one accessor shares one object.
 */
#include "pipeline/process_state.hpp"

#include "pipeline/job_slot.hpp"
#include "pipeline/memory_budget.hpp"
#include "support/poisonable_mutex.hpp"

namespace tosvik {

JobSlot& current_job() {
  static JobSlot slot;
  return slot;
}

PoisonableMutex& resize_run_lock() {
  static PoisonableMutex lock;
  return lock;
}

PoisonableMutex& tiff_decode_lock() {
  static PoisonableMutex lock;
  return lock;
}

MemoryBudget& process_memory_budget() {
  static MemoryBudget budget;
  return budget;
}

}  // namespace tosvik
