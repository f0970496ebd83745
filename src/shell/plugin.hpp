#pragma once
// A framework module the page reaches as "<module>.<command>": the settings store, the native
// dialogs, the shell, and the window's own commands. A plugin may also put a script into every
// page and hook itself to the window when it opens.

#include <string>
#include <string_view>

#include "commands/call_answer.hpp"

namespace tosvik {

class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view module() const = 0;
  virtual std::string page_script() const { return {}; }
  virtual void attach(Window&) {}

  // Serves `call`, whose name is the command after the module's dot, and answers it through its
  // responder, at once or later on the main thread. Returns false, leaving the call untouched,
  // for a command the plugin does not have.
  virtual bool handle(CommandCall& call) = 0;
};

}  // namespace tosvik
