// Stand-ins until the back end's command handler is merged.
#include <fmt/format.h>

#include "commands/dispatcher.hpp"

namespace tosvik {

bool invoke_handler(CommandCall&) { return false; }

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void reject_unknown_command(CommandCall& call) { call.responder->reject(command_not_found_text(call.name)); }

}  // namespace tosvik
