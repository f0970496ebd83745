#include "driver/line_host.hpp"

#include <unistd.h>

#include <cerrno>

#include "commands/dispatcher.hpp"
#include "commands/page_message.hpp"

namespace tosvik::driver {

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
    writer.write_line(event_message(name, payload_json));
  }

  LineWriter writer;
  PendingCalls pending;
};

namespace {

class LineResponder final : public Responder {
 public:
  LineResponder(std::shared_ptr<LineHost::Shared> shared, std::int64_t id) : shared_(std::move(shared)), id_(id) {
    shared_->pending.add();
  }
  ~LineResponder() override { shared_->pending.remove(); }

  void resolve(std::string value_json) override { shared_->writer.write_line(answer_ok_message(id_, value_json)); }
  void reject(std::string message) override { shared_->writer.write_line(answer_err_message(id_, message)); }
  std::shared_ptr<AppHandle> app() const override { return shared_; }

 private:
  std::shared_ptr<LineHost::Shared> shared_;
  std::int64_t id_;
};

}  // namespace

LineHost::LineHost(int protocol_fd) : shared_(std::make_shared<Shared>(protocol_fd)) {}

void LineHost::handle_line(std::string_view line) {
  auto parsed = parse_page_call(line);
  if (auto* malformed = std::get_if<MalformedCall>(&parsed)) {
    return shared_->writer.write_line(answer_err_message(malformed->id, malformed->message));
  }
  auto& page_call = std::get<PageCall>(parsed);
  CommandCall call{std::move(page_call.command), std::move(page_call.args),
                   std::make_unique<LineResponder>(shared_, page_call.id)};
  if (!invoke_handler(call)) reject_unknown_command(call);
}

void LineHost::wait_for_answers() { shared_->pending.wait_until_none(); }

}  // namespace tosvik::driver
