#pragma once
// The job machinery's state that lives as long as the process, all of it here: no command
// registers state of its own, so these exist before the first command and are shared by every
// job and colour-profile scan.

namespace tosvik {

class JobSlot;
class MemoryBudget;
class PoisonableMutex;

// The registration of the one running job, with its cancel flag.
JobSlot& current_job();

// Held by a job for its whole run; only ever tried. Once poisoned it refuses every later job.
PoisonableMutex& resize_run_lock();

// Held while one TIFF input is in work, so that at most one is in the whole process.
PoisonableMutex& tiff_decode_lock();

// The budget shared by every job and colour-profile scan.
MemoryBudget& process_memory_budget();

}  // namespace tosvik
