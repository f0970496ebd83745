#pragma once
// The way a job's events leave the pipeline. The commands layer writes them as JSON and
// delivers them to the page; tests record them.

#include "pipeline/job_records.hpp"

namespace tosvik {

inline constexpr const char* progress_event_name = "resize://progress";
inline constexpr const char* complete_event_name = "resize://complete";

class JobEvents {
 public:
  virtual ~JobEvents() = default;
  // After every finished output, successful or failed; called concurrently from the workers.
  virtual void progress(const ProgressPayload& payload) = 0;
  // Once, after every worker has ended normally.
  virtual void complete(const CompletePayload& payload) = 0;
};

}  // namespace tosvik
