#include "driver/line_host.hpp"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "commands/payload_json.hpp"

namespace tosvik::driver {

using Json = nlohmann::json;

void LineWriter::write_line(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away; nobody is left to tell
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PendingCalls::add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void PendingCalls::remove() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) none_left_.notify_all();
}

void PendingCalls::wait_until_none() {
  std::unique_lock lock(mutex_);
  none_left_.wait(lock, [this] { return count_ == 0; });
}

struct LineHost::Shared : AppHandle {
  explicit Shared(int fd) : writer(fd) {}

  void emit(std::string_view name, std::string_view payload_json) override {
    std::string line = R"({"event":)";
    write_json_string(line, name);
    line += R"(,"payload":)";
    line += payload_json;
    line += '}';
    writer.write_line(std::move(line));
  }

  LineWriter writer;
  PendingCalls pending;
};

namespace {

// `id_json` is the call's id as JSON text ("null" when the line had none).
std::string answer_line(std::string_view id_json, std::string_view key, std::string_view value_json) {
  std::string line = R"({"id":)";
  line += id_json;
  line += ",\"";
  line += key;
  line += "\":";
  line += value_json;
  line += '}';
  return line;
}

std::string error_line(std::string_view id_json, std::string_view message) {
  std::string text;
  write_json_string(text, message);
  return answer_line(id_json, "err", text);
}

class LineResponder final : public Responder {
 public:
  LineResponder(std::shared_ptr<LineHost::Shared> shared, std::string id_json)
      : shared_(std::move(shared)), id_json_(std::move(id_json)) {
    shared_->pending.add();
  }
  ~LineResponder() override { shared_->pending.remove(); }

  void resolve(std::string value_json) override {
    shared_->writer.write_line(answer_line(id_json_, "ok", value_json));
  }
  void reject(std::string message) override { shared_->writer.write_line(error_line(id_json_, message)); }
  std::shared_ptr<AppHandle> app() const override { return shared_; }

 private:
  std::shared_ptr<LineHost::Shared> shared_;
  std::string id_json_;
};

Json parse_line(std::string_view line, std::string& problem) {
  try {
    return Json::parse(line);
  } catch (const Json::parse_error& error) {
    problem = std::string("not valid JSON: ") + error.what();
    return Json();
  }
}

}  // namespace

LineHost::LineHost(int protocol_fd) : shared_(std::make_shared<Shared>(protocol_fd)) {}

void LineHost::handle_line(std::string_view line) {
  std::string problem;
  Json message = parse_line(line, problem);
  if (!problem.empty()) return shared_->writer.write_line(error_line("null", problem));
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (!message.is_object() || id == message.end() || !id->is_number_integer()) {
    return shared_->writer.write_line(error_line("null", "a call is an object with an integer `id`"));
  }
  const std::string id_json = id->dump();
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_object()) {
    return shared_->writer.write_line(error_line(id_json, "a call needs a text `cmd` and an object `args`"));
  }
  CommandCall call{cmd->get<std::string>(), std::move(*args), std::make_unique<LineResponder>(shared_, id_json)};
  if (!invoke_handler(call)) reject_unknown_command(call);
}

void LineHost::wait_for_answers() { shared_->pending.wait_until_none(); }

}  // namespace tosvik::driver
