#pragma once
// The memory budget's insides, for its tests.

#include <cstdint>
#include <stdexcept>

#include "pipeline/memory_budget.hpp"

namespace tosvik {

struct MemoryBudgetTestAccess {
  // How many acquirers are asleep waiting for memory.
  static std::uint64_t waiting(MemoryBudget& budget) {
    auto guard = budget.mutex_.lock();
    return budget.waiting_;
  }
  // Takes `bytes` at once, however far above the limit, as a file on slow storage keeps its
  // reservation; the budget's release gives them back.
  static void occupy(MemoryBudget& budget, std::uint64_t bytes) {
    auto guard = budget.mutex_.lock();
    budget.in_use_ += bytes;
  }
  // Leaves the budget's lock by an exception, as a crashing holder would.
  static void poison(MemoryBudget& budget) {
    try {
      auto guard = budget.mutex_.lock();
      throw std::runtime_error("holder crashed");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace tosvik
