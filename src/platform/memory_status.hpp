#pragma once
// Physical memory of the machine, as the memory budget needs it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tosvik {

struct MemoryStatus {
  std::uint64_t total_physical = 0;
  std::uint64_t available_physical = 0;
};

// The machine's memory now; nothing when it cannot be learned.
std::optional<MemoryStatus> query_memory_status();

// The MemTotal and MemAvailable lines of a /proc/meminfo text (values in kB); nothing when
// either is missing or unreadable.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

}  // namespace tosvik
