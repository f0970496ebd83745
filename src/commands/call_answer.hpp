#pragma once
// How a page call is answered, the same for the back end's commands and the shell's plugins:
// a call carries its name, its parsed arguments and the responder that takes its one answer.
// Answers and events may be sent from any thread; a host marshals them to wherever it talks
// to the page.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace tosvik {

// One call's answer: the value as a complete JSON text ("null", "true", or a record), or the
// message the call is rejected with, which the host delivers to the page as a JSON string.
using Answer = Result<std::string>;

// The JSON text of a command without a result.
inline constexpr const char* kJsonNull = "null";

// The application as commands see it: the way events reach the page.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends the event `name` with `payload_json`, a complete JSON text, to the page.
  // Called concurrently from job threads; each event is delivered whole, in call order.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

// The host's side of one call: exactly one answer goes through it, then it is dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void answer(Answer answer) = 0;
  // The application handle of the host that delivered the call.
  virtual std::shared_ptr<AppHandle> app() const = 0;
};

// One page call: the command name, its parsed argument object and the responder.
struct CommandCall {
  std::string name;
  nlohmann::json args;
  std::unique_ptr<Responder> responder;
};

// Sends `answer`; the responder is used up.
void answer_call(std::unique_ptr<Responder> responder, Answer answer);

}  // namespace tosvik
