/*
 * Starts a helper program through posix_spawnp, which searches PATH, and leaves a detached thread
 * to reap it so the caller never waits.
 */
#include "platform/process_start.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace tosvik {

namespace {

void reap_when_done(pid_t child) {
  std::thread([child] {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Status start_detached(const std::string& program, const std::string& argument) {
  // posix_spawnp takes non-const char* arguments, so both strings are copied into writable locals
  // whose data() stays valid through the call.
  std::string program_arg = program;
  std::string only_arg = argument;
  char* argv[] = {program_arg.data(), only_arg.data(), nullptr};
  pid_t child = 0;
  // glibc reports a failed exec in the child as the spawn's own result.
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error == ENOENT) return fail("program not found");
  if (error != 0) return fail(os_error_text(error));
  reap_when_done(child);
  return {};
}

}  // namespace tosvik
