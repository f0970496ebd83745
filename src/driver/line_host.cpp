#include "driver/line_host.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "commands/dispatcher.hpp"
#include "commands/page_message.hpp"
#include "pipeline/job_slot.hpp"
#include "platform/files.hpp"

namespace tosvik::driver {

LineWriter::LineWriter(int fd) : fd_(fd), closed_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (closed_fd_ < 0) throw std::runtime_error("tosvik-driver: eventfd");
}

LineWriter::~LineWriter() { ::close(closed_fd_); }

void LineWriter::mark_closed() {
  closed_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(closed_fd_, &one, sizeof one);
}

void LineWriter::write_line(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // A failed write means the reader went away; nobody is left to tell.
  if (!write_all(fd_, text_as_bytes(line))) mark_closed();
}

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (at_end_) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    if (!read_more()) return std::nullopt;
  }
}

// False when reading is to stop at once.
bool LineReader::read_more() {
  pollfd ready[] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  if (::poll(ready, 2, -1) < 0) return errno == EINTR;
  if (ready[1].revents != 0) {
    stopped_ = true;
    return false;
  }
  char chunk[65536];
  const ssize_t got = ::read(fd_, chunk, sizeof chunk);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    at_end_ = true;
  } else if (got == 0) {
    at_end_ = true;
  } else {
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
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

  void answer(Answer answer) override { shared_->writer.write_line(answer_message(id_, answer)); }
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

int LineHost::output_closed_fd() const { return shared_->writer.closed_fd(); }

void LineHost::end_session() { (void)cancel_resize(); }

void LineHost::wait_for_answers() { shared_->pending.wait_until_none(); }

}  // namespace tosvik::driver
