#include "commands/call_answer.hpp"

namespace tosvik {

void answer_call(std::unique_ptr<Responder> responder, Result<std::string> value_json) {
  if (value_json) {
    responder->resolve(std::move(*value_json));
  } else {
    responder->reject(std::move(value_json).error().message);
  }
}

}  // namespace tosvik
