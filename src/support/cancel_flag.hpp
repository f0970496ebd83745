#pragma once
// A request to stop work under way: set once on one thread (a job's cancel), read by the work
// on others, down to a decoder that can stop between rows.

#include <atomic>

namespace tosvik {

using CancelFlag = std::atomic<bool>;

// The flag of work that nothing can stop.
inline const CancelFlag never_cancelled{false};

}  // namespace tosvik
