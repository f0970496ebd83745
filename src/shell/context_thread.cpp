/*
 * Runs the context builder on a thread of its own with a stack of context_thread_stack_bytes,
 * joins it and hands back the context, ending the process through fatal on any failure. ContextJob
 * is shared between the two threads: the builder thread writes result and the caller reads it only
 * after the join.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/thread_name.hpp"
#include "shell/startup.hpp"

namespace tosvik {
namespace {

struct ContextJob {
  ContextBuilder builder;
  std::optional<Result<AppContext>> result;
};

void* build_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  name_current_thread("tosvik-context");
  try {
    job->result.emplace(job->builder());
  } catch (...) {
    // An exception leaves no result, which the caller reports as a failed build.
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit flushes no streams and runs no exit handlers, so stderr is flushed first; the process
  // ends with status 101.
  std::_Exit(101);
}

AppContext build_context_on_large_stack(ContextBuilder builder) {
  ContextJob job{builder, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, context_thread_stack_bytes) != 0 ||
      pthread_create(&thread, &attributes, build_context, &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  if (pthread_join(thread, nullptr) != 0) fatal("failed to wait for the application context thread");
  // Fatal both when the builder threw and when it returned an error.
  if (!job.result || !*job.result) fatal("error while building the generated application context");
  return std::move(**job.result);
}

}  // namespace tosvik
