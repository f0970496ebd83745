/*
 * Turns the page's text messages into calls and builds the texts sent back. parse_page_call checks
 * a message step by step and stops at the first flaw, keeping the id once one is read so the flaw
 * can still be answered. The answer and event builders write only the id and the framing
 * themselves, and pass names and error texts through the JSON string writer.
 */
#include "shell/page_message.hpp"

#include <fmt/format.h>

#include "commands/payload_json.hpp"

namespace tosvik {
namespace {

// Only an integer id counts: 3 is read, while 3.5, "3" or a missing id give nothing.
std::optional<std::int64_t> read_id(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("id");
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::variant<PageCall, MalformedCall> parse_page_call(std::string_view text) {
  // With exceptions off, text that is not JSON comes back as a discarded value instead of
  // throwing.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return MalformedCall{std::nullopt, "malformed message from the page: not JSON"};
  const auto id = read_id(message);
  if (!id) return MalformedCall{std::nullopt, "malformed message from the page: no numeric `id`"};
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return MalformedCall{id, "malformed message from the page: `cmd` must be a string"};
  }
  auto args = message.find("args");
  if (args != message.end() && !args->is_object()) {
    return MalformedCall{id, "malformed message from the page: `args` must be an object"};
  }
  // A call without args gets an empty object, so handlers may look keys up without a null check.
  PageCall call{*id, cmd->get<std::string>(), nlohmann::json::object()};
  if (args != message.end()) call.args = std::move(*args);
  return call;
}

std::string answer_ok_message(std::int64_t id, std::string_view value_json) {
  return fmt::format(R"({{"id":{},"ok":{}}})", id, value_json);
}

std::string answer_err_message(std::int64_t id, std::string_view message) {
  std::string out = fmt::format(R"({{"id":{},"err":)", id);
  write_json_string(out, message);
  out += '}';
  return out;
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = R"({"event":)";
  write_json_string(out, name);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

std::string script_delivering(std::string_view message) {
  // The message travels as a JSON string literal, which is also a valid script string literal.
  std::string out = "window.__tosvikHost&&window.__tosvikHost.onmessage&&window.__tosvikHost.onmessage(";
  write_json_string(out, message);
  out += ");";
  return out;
}

}  // namespace tosvik
