#pragma once
// A framework module the page reaches as "<module>.<command>": the settings store, the native
// dialogs, the shell, and the window's own commands. A plugin may also put a script into every
// page and hook itself to the window when it opens.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tosvik {

class Window;

// The one answer to a framework call: a JSON value or a rejection text.
struct Answer {
  bool ok = true;
  std::string text;  // the value as a complete JSON text, or the rejection message

  static Answer value(std::string json) { return {true, std::move(json)}; }
  static Answer rejection(std::string message) { return {false, std::move(message)}; }
};

using AnswerFn = std::function<void(Answer)>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view module() const = 0;
  virtual std::string page_script() const { return {}; }
  virtual void attach(Window&) {}

  // Serves `command` (the name after the module's dot) and answers through `answer`, at once
  // or later on the main thread. Returns false, leaving `answer` unused, for a command the
  // plugin does not have.
  virtual bool handle(std::string_view command, const nlohmann::json& args, AnswerFn& answer) = 0;
};

}  // namespace tosvik
