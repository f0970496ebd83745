#pragma once
// A host for dispatcher tests: it records every event and answer in the order they arrive.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/call_answers.hpp"
#include "common/deadline.hpp"

namespace tosvik::testing {

struct HostMessage {
  enum Kind { event, ok, err } kind;
  std::string text;     // event name, answer value (JSON text) or rejection message
  std::string payload;  // event payload (JSON text)
};

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    record({HostMessage::event, std::string(name), std::string(payload_json)});
  }

  void record(HostMessage message) {
    std::lock_guard lock(mutex_);
    if (message.kind != HostMessage::event) ++answers_;
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }

  // Both waits give up at the test deadline and then answer false.
  bool wait_for_answers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline, [&] { return answers_ >= count; });
  }

  bool wait_for_events(std::string_view name, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestDeadline, [&] { return count_events(name) >= count; });
  }

  std::vector<HostMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::size_t count_events(std::string_view name) const {
    std::size_t count = 0;
    for (const HostMessage& m : messages_) count += m.kind == HostMessage::event && m.text == name;
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HostMessage> messages_;
  std::size_t answers_ = 0;
};

class RecordingResponder : public Responder {
 public:
  explicit RecordingResponder(std::shared_ptr<RecordingApp> app) : app_(std::move(app)) {}
  void answer(Answer answer) override {
    app_->record({answer ? HostMessage::ok : HostMessage::err, answer_text(answer), {}});
  }
  std::shared_ptr<AppHandle> app() const override { return app_; }

 private:
  std::shared_ptr<RecordingApp> app_;
};

inline Answer ok(std::string json) { return json; }
inline Answer err(std::string message) { return fail(std::move(message)); }

// The answer a recorded message carries.
inline Answer answer_of(const HostMessage& message) {
  return message.kind == HostMessage::ok ? ok(message.text) : err(message.text);
}

inline CommandCall make_call(std::shared_ptr<RecordingApp> app, std::string name, nlohmann::json args) {
  return CommandCall{std::move(name), std::move(args), std::make_unique<RecordingResponder>(std::move(app))};
}

// Starts a call on `app` without waiting for a task's answer.
inline void start_call(const std::shared_ptr<RecordingApp>& app, std::string name, nlohmann::json args) {
  CommandCall call = make_call(app, std::move(name), std::move(args));
  if (!invoke_handler(call)) reject_unknown_command(call);
}

// Runs one call on a fresh host and waits for its answer; "no answer" once the deadline passed.
inline Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto app = std::make_shared<RecordingApp>();
  start_call(app, std::move(name), std::move(args));
  app->wait_for_answers(1);
  for (const HostMessage& m : app->messages()) {
    if (m.kind != HostMessage::event) return answer_of(m);
  }
  return err("no answer");
}

}  // namespace tosvik::testing
