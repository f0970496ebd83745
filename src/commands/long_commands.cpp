#include "commands/long_commands.hpp"

#include <utility>

#include "commands/app_job_events.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/call_answer.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "pipeline/color_profile_scan.hpp"
#include "pipeline/job_slot.hpp"
#include "pipeline/resize_job.hpp"

namespace tosvik {

namespace {

// Jobs have a pool of their own. One job is registered at a time, so it never needs more than a
// thread or two, and a job never waits for a thread behind scans that wait for memory. Neither
// pool is ever destroyed: work still running when the process exits must not hold up its end.
BlockingPool& job_pool() {
  static BlockingPool* pool = new BlockingPool("tosvik-job");
  return *pool;
}

// A queued scan waits only for scans that run: memory is held by running work alone (scans and
// the job's workers), so the scans that hold the threads end and free them for the queue.
BlockingPool& scan_pool() {
  static BlockingPool* pool = new BlockingPool("tosvik-scan");
  return *pool;
}

// Runs `work` on `pool` and answers the call with its outcome once `work`, and everything it
// owns, is gone.
void answer_from_pool(BlockingPool& pool, std::unique_ptr<Responder> responder,
                      std::move_only_function<Answer()> work) {
  spawn_blocking<std::string>(pool, std::move(work), [responder = std::move(responder)](Answer answer) mutable {
    answer_call(std::move(responder), std::move(answer));
  });
}

// Runs the registered job and reports its outermost error message.
Answer run_registered_job(const std::shared_ptr<AppHandle>& app, ResizeRequest request, const JobGuard& guard) {
  AppJobEvents events(app);
  const Status status = run_resize_job(events, std::move(request), guard.cancel_flag());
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

}  // namespace

// The request is read and the job registered before the work is queued, so a refusal is
// answered at once and a cancel sent right after the call finds the job, however long the
// work waits for a thread. The work owns the guard: the slot is free before the call is answered.
void start_resize_images(CommandCall call) {
  auto request = read_resize_request_arg(call.args, "resize_images");
  if (!request) {
    answer_call(std::move(call.responder), fail(std::move(request).error()));
    return;
  }
  auto guard = begin_resize_job();
  if (!guard) {
    answer_call(std::move(call.responder), fail(std::move(guard).error()));
    return;
  }
  std::shared_ptr<AppHandle> app = call.responder->app();
  answer_from_pool(job_pool(), std::move(call.responder),
                   [app = std::move(app), request = std::move(*request), guard = std::move(*guard)]() mutable {
                     return run_registered_job(app, std::move(request), guard);
                   });
}

void start_inspect_color_profiles(CommandCall call) {
  answer_from_pool(scan_pool(), std::move(call.responder),
                   [args = std::move(call.args)] { return inspect_color_profiles(args); });
}

}  // namespace tosvik
