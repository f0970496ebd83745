/*
 * Hands one answer to the responder, which is destroyed on return.
 */
#include "commands/call_answer.hpp"

namespace tosvik {

void answer_call(std::unique_ptr<Responder> responder, Answer answer) { responder->answer(std::move(answer)); }

}  // namespace tosvik
