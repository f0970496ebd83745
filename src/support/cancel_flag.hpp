#pragma once
// A request to stop work under way: set once on one thread (a job's cancel), read by the work
// on others before it takes the next piece.

#include <atomic>

namespace tosvik {

using CancelFlag = std::atomic<bool>;

}  // namespace tosvik
