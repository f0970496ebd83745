#pragma once
// Sending a command's outcome back through its responder.

#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "support/result.hpp"

namespace tosvik {

// The JSON text of a command without a result.
inline constexpr const char* kJsonNull = "null";

// Success with the JSON text, or rejection with the error's message. The responder is used up.
void answer_call(std::unique_ptr<Responder> responder, Result<std::string> value_json);

}  // namespace tosvik
