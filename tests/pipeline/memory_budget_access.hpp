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
