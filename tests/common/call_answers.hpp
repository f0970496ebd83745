#pragma once
// Call answers in tests: printed in failed comparisons, read as one text, and kept by a
// responder that stands for a host.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "commands/call_answer.hpp"

namespace tosvik {

inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer ? "ok " + *answer : "err " + answer.error().message);
}

namespace testing {

// The value's JSON text, or the rejection message.
inline std::string answer_text(const Answer& answer) { return answer ? *answer : answer.error().message; }

// Keeps the one answer it gets in `kept`.
class KeepingResponder final : public Responder {
 public:
  explicit KeepingResponder(std::optional<Answer>& kept) : kept_(kept) {}
  void answer(Answer answer) override { kept_ = std::move(answer); }
  std::shared_ptr<AppHandle> app() const override { return nullptr; }

 private:
  std::optional<Answer>& kept_;
};

}  // namespace testing
}  // namespace tosvik
