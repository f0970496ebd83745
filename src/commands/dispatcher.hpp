#pragma once
// The one command handler both hosts install: the desktop shell and the headless driver deliver
// each page call to `invoke_handler` and implement the responder and application handle of
// commands/call_answer.hpp.

#include <string>
#include <string_view>

#include "commands/call_answer.hpp"

namespace tosvik {

// Serves the call when its name is one of the back end's nine commands and returns true; the
// answer is then sent at once or later from a task. Returns false and leaves the call untouched
// for any other name; the host then answers it with `reject_unknown_command`.
bool invoke_handler(CommandCall& call);

// "Command {name} not found", the one answer every host gives to a name nobody serves.
std::string command_not_found_text(std::string_view name);
void reject_unknown_command(CommandCall& call);

}  // namespace tosvik
