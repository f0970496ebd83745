#pragma once
// The one command handler both hosts install: the desktop shell and the headless driver deliver
// each page call to `invoke_handler` and implement the two small interfaces below. Answers and
// events may be sent from any thread; a host marshals them to wherever it talks to the page.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tosvik {

// The application as commands see it: the way events reach the page.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the event `name` with `payload_json`, a complete JSON text, to the page.
  // Called concurrently from job threads; each event is delivered whole, in call order.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// The host's side of one call. The dispatcher sends exactly one answer through it, then drops it.
class Responder {
 public:
  virtual ~Responder() = default;
  // Success; `value_json` is a complete JSON text ("null", "true", or a record).
  virtual void resolve(std::string value_json) = 0;
  // Rejection; the host delivers `message` to the page as a JSON string.
  virtual void reject(std::string message) = 0;
  // The application handle of the host that delivered the call.
  virtual std::shared_ptr<AppHandle> app() const = 0;
};

// One page call: the command name, its parsed argument object and the responder.
struct CommandCall {
  std::string name;
  nlohmann::json args;
  std::unique_ptr<Responder> responder;
};

// Serves the call when its name is one of the back end's nine commands and returns true; the
// answer is then sent at once or later from a task. Returns false and leaves the call untouched
// for any other name; the host then answers it with `reject_unknown_command`.
bool invoke_handler(CommandCall& call);

// "Command {name} not found", the one answer every host gives to a name nobody serves.
std::string command_not_found_text(std::string_view name);
void reject_unknown_command(CommandCall& call);

}  // namespace tosvik
