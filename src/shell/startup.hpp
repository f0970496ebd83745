#pragma once
// Process start-up: size the AVIF encoder's pool, assemble the application with its plugins and
// the command handler, build the context on a thread with a large stack, run the window.

#include <string_view>

#include "shell/app_context.hpp"

namespace tosvik {

// Returns when the window has closed.
void run();

using ContextBuilder = Result<AppContext> (*)();

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it. A failure to
// build ends the process with exit code 101.
AppContext build_context_on_large_stack(ContextBuilder builder);

// Writes `message` to standard error and ends the process at once with exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tosvik
