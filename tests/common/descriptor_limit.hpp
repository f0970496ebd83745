// Runs a piece of a test in a child process whose limit on open descriptors is low, soft and
// hard alike, as a desktop session's may be, so that raising the soft limit changes nothing.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace tosvik::testing {

// What `body` returned in a child whose soft and hard limits on open descriptors are `limit`,
// or how the child ended otherwise.
inline std::string in_child_with_descriptor_limit(rlim_t limit, const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(report[0]);
    const rlimit low{limit, limit};
    const std::string text = ::setrlimit(RLIMIT_NOFILE, &low) == 0 ? body() : "limit not set";
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(report[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(1);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(report[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += fmt::format(" (child ended with status {:#x})", status);
  }
  return text;
}

}  // namespace tosvik::testing
