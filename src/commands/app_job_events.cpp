/*
 * Forwards job progress and completion to the page: each payload is written as JSON and emitted
 * under its event name through the shared application handle.
 */
#include "commands/app_job_events.hpp"

#include "commands/payload_json.hpp"

namespace tosvik {

namespace {

template <class Payload>
void emit_payload(AppHandle& app, const char* name, const Payload& payload) {
  std::string json;
  write_json(json, payload);
  app.emit(name, json);
}

}  // namespace

void AppJobEvents::progress(const ProgressPayload& payload) { emit_payload(*app_, progress_event_name, payload); }

void AppJobEvents::complete(const CompletePayload& payload) { emit_payload(*app_, complete_event_name, payload); }

}  // namespace tosvik
