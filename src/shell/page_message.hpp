#pragma once
// The text messages between the page and the window (ui/src/bridge/protocol.ts): a call
// {"id", "cmd", "args"} in, and out one answer per call {"id", "ok"} or {"id", "err"}, and events
// {"event", "payload"}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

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

std::variant<PageCall, MalformedCall> parse_page_call(std::string_view text);

// `value_json` is a complete JSON text; `message` is any text.
std::string answer_ok_message(std::int64_t id, std::string_view value_json);
std::string answer_err_message(std::int64_t id, std::string_view message);
std::string event_message(std::string_view name, std::string_view payload_json);

// A script that hands `message` to the page's receiver, if the page has set one.
std::string script_delivering(std::string_view message);

}  // namespace tosvik
