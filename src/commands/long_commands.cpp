#include "commands/long_commands.hpp"

#include <utility>

#include "commands/blocking_pool.hpp"
#include "commands/call_answer.hpp"
#include "commands/app_job_events.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "pipeline/color_profile_scan.hpp"
#include "pipeline/job_slot.hpp"
#include "pipeline/resize_job.hpp"

namespace tosvik {

namespace {

// A task's outcome: the JSON text of its value, or the text it is rejected with.
using Answer = Result<std::string>;

// Reads the request, holds the job slot for exactly the length of the job, and reports the
// job's outermost error message.
Answer resize_images(const Json& args, const std::shared_ptr<AppHandle>& app) {
  auto request = read_resize_request_arg(args, "resize_images");
  if (!request) return fail(std::move(request).error());
  Status status;
  {
    auto guard = begin_resize_job();
    if (!guard) return fail(std::move(guard).error());
    AppJobEvents events(app);
    status = run_resize_job(events, std::move(*request), guard->cancel_flag());
  }  // the slot is free before the call is answered
  if (!status) return fail(status.error());
  return kJsonNull;
}

Answer inspect_color_profiles(const Json& args) {
  auto files = read_command_arg(args, "files", "inspect_color_profiles", read_text_list);
  if (!files) return fail(std::move(files).error());
  const ColorProfileReport report = classify_color_profiles(std::move(*files));
  std::string json;
  write_json(json, report);
  return json;
}

// Runs `body` over the call's arguments on the blocking pool and answers the call with its outcome.
template <class Body>
void start_task(CommandCall&& call, Body body) {
  std::shared_ptr<AppHandle> app = call.responder->app();
  spawn_blocking<std::string>(
      BlockingPool::shared(),
      [args = std::move(call.args), app = std::move(app), body]() -> Answer { return body(args, app); },
      [responder = std::move(call.responder)](Answer answer) mutable {
        answer_call(std::move(responder), std::move(answer));
      });
}

}  // namespace

void start_resize_images(CommandCall&& call) { start_task(std::move(call), resize_images); }

void start_inspect_color_profiles(CommandCall&& call) {
  start_task(std::move(call), [](const Json& args, const std::shared_ptr<AppHandle>&) {
    return inspect_color_profiles(args);
  });
}

}  // namespace tosvik
