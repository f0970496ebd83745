/*
 * Turns a page's call text into a PageCall or a MalformedCall, and writes answers and events back
 * as JSON text. The text is parsed once by parse_command_json, then checked in order for its id,
 * then cmd, then args. Once an id has been read, a MalformedCall keeps it so the error can still
 * be answered. Outgoing text is built by formatting: names and messages are escaped, while ok
 * values and payloads are inserted as JSON text already formed.
 */
#include "commands/page_message.hpp"

#include <limits>

#include <fmt/format.h>

#include "commands/call_text_reader.hpp"
#include "commands/payload_json.hpp"

namespace tosvik {
namespace {

const nlohmann::json* find_id(const nlohmann::json& message) {
  if (!message.is_object()) return nullptr;
  const auto it = message.find("id");
  // A wide integer is kept as an id here, so fits_id reports it as out of range rather than
  // missing. A non-integer id, such as 1.0, counts as missing.
  return it == message.end() || !(it->is_number_integer() || is_wide_integer(*it)) ? nullptr : &*it;
}

// An id outside the signed 64-bit range would come back wrapped, as another call's id.
bool fits_id(const nlohmann::json& id) {
  if (is_wide_integer(id)) return false;
  // A non-negative integer may be stored unsigned. So id 5 passes the comparison,
  // 9223372036854775808 fails it, and a negative id, stored signed, always fits.
  return !id.is_number_unsigned() ||
         id.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::string answer_ok_message(std::int64_t id, std::string_view value_json) {
  // value_json goes in unescaped, so it must already be valid JSON. For id 7 and "null" this gives
  // {"id":7,"ok":null}.
  return fmt::format(R"({{"id":{},"ok":{}}})", id, value_json);
}

}  // namespace

std::variant<PageCall, MalformedCall> parse_page_call(std::string_view text) {
  auto parsed = parse_command_json(text);
  if (!parsed) return MalformedCall{std::nullopt, "malformed call: " + parsed.error().message};
  nlohmann::json& message = *parsed;
  const nlohmann::json* found_id = find_id(message);
  if (found_id == nullptr) return MalformedCall{std::nullopt, "malformed call: no numeric `id`"};
  if (!fits_id(*found_id)) return MalformedCall{std::nullopt, "malformed call: `id` out of range"};
  // fits_id has already ruled out anything outside the int64 range, so this get cannot wrap.
  const auto id = found_id->get<std::int64_t>();
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return MalformedCall{id, "malformed call: `cmd` must be a string"};
  }
  auto args = message.find("args");
  if (args != message.end() && !args->is_object()) {
    return MalformedCall{id, "malformed call: `args` must be an object"};
  }
  // Without args the call still gets an empty object, so the argument readers always see an
  // object.
  PageCall call{id, cmd->get<std::string>(), nlohmann::json::object()};
  if (args != message.end()) call.args = std::move(*args);
  return call;
}

std::string answer_message(std::int64_t id, const Answer& answer) {
  return answer ? answer_ok_message(id, *answer) : answer_err_message(id, answer.error().message);
}

std::string answer_err_message(std::optional<std::int64_t> id, std::string_view message) {
  // An id that could not be read is written as null.
  std::string out = fmt::format(R"({{"id":{},"err":)", id ? std::to_string(*id) : "null");
  write_json_string(out, message);
  out += '}';
  return out;
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = R"({"event":)";
  write_json_string(out, name);
  out += R"(,"payload":)";
  // The payload is inserted as it stands and must already be valid JSON text.
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace tosvik
