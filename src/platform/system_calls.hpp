#pragma once
// What the sources of platform/files share about calling the operating system.

#include <cerrno>
#include <string_view>

namespace tosvik {

// Runs a system call again for as long as a signal interrupts it.
template <class Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Whether `name` is one entry of a folder: a name with a slash, or "." or "..", would lead out
// of the folder it is taken in.
inline bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == name.npos;
}

}  // namespace tosvik
