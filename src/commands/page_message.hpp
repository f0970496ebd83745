#pragma once
// The text messages between the page and its host, the window or tosvik-driver
// (ui/src/bridge/protocol.ts): a call {"id", "cmd", "args"} in, and out one answer per call
// {"id", "ok"} or {"id", "err"}, and events {"event", "payload"}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/call_answer.hpp"

namespace tosvik {

struct PageCall {
  std::int64_t id = 0;
  std::string command;
  nlohmann::json args;
};

// A message that is not a call. `id` is set when one could be read, so the page can be answered.
struct MalformedCall {
  std::optional<std::int64_t> id;
  std::string message;
};

// Integers beyond 64 bits in the arguments stay integers, so the argument readers refuse them by
// name. A text nested too deep or holding too many values for its length is malformed, so no
// call costs more than a small multiple of its size (see parse_command_json).
std::variant<PageCall, MalformedCall> parse_page_call(std::string_view text);

// {"id", "ok"} with the answer's JSON text, or {"id", "err"} with its message.
std::string answer_message(std::int64_t id, const Answer& answer);
// `message` is any text. Without an id (a message too broken to carry one) the answer's id is null.
std::string answer_err_message(std::optional<std::int64_t> id, std::string_view message);
std::string event_message(std::string_view name, std::string_view payload_json);

}  // namespace tosvik
