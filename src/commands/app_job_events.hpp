#pragma once
// A job's events on their way to the page: each payload written as JSON and emitted through
// the application handle under its event name.

#include <memory>

#include "commands/call_answer.hpp"
#include "pipeline/job_events.hpp"

namespace tosvik {

class AppJobEvents final : public JobEvents {
 public:
  explicit AppJobEvents(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
  void progress(const ProgressPayload& payload) override;
  void complete(const CompletePayload& payload) override;

 private:
  std::shared_ptr<AppHandle> app_;
};

}  // namespace tosvik
