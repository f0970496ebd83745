#include "shell/interim_commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace tosvik {

bool invoke_handler(CommandCall&) { return false; }

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void reject_unknown_command(CommandCall& call) { call.responder->reject(command_not_found_text(call.name)); }

Status start_detached(const std::string& program, const std::string& argument) {
  std::string program_copy = program;
  std::string argument_copy = argument;
  char* argv[] = {program_copy.data(), argument_copy.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error == ENOENT) return fail("program not found");
  if (error != 0) return fail(os_error_text(error));
  std::thread([child] { waitpid(child, nullptr, 0); }).detach();
  return {};
}

}  // namespace tosvik
