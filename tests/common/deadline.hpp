#pragma once
// Waiting in tests for what a sound build does at once: a fault then fails the test at a
// generous deadline instead of hanging it until CTest's time-out.

#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace tosvik::testing {

inline constexpr std::chrono::seconds kTestDeadline{30};

// Polls `done` until it holds (true) or the deadline has passed (false).
template <class Predicate>
bool eventually(Predicate done, std::chrono::steady_clock::duration deadline = kTestDeadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True when a thread of this process named `name` is asleep in the futex call, the one place
// where a thread waits for a lock or a condition.
inline bool thread_waits_in_futex(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::string number;
    std::ifstream(task.path() / "syscall") >> number;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    const auto state_at = stat.rfind(") ");
    const bool asleep = state_at != std::string::npos && stat.compare(state_at + 2, 1, "S") == 0;
    if (asleep && number == std::to_string(SYS_futex)) return true;
  }
  return false;
}

}  // namespace tosvik::testing
