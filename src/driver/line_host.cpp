/*
 * Drives one session of a newline-based protocol over file descriptors. Incoming bytes are cut
 * into lines with a size cap, and each line is parsed as a call and dispatched to a handler.
 * Answers and events go back as lines through a single mutex-guarded writer. The writer and the
 * pending-call count live in a Shared object owned by shared_ptr, so responders and event emitters
 * keep both alive after the host call returns. eventfd Wakeups report a failed writer and the
 * moment no calls are pending to whatever loop polls their descriptors.
 */
#include "driver/line_host.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/page_message.hpp"
#include "pipeline/job_slot.hpp"
#include "platform/files.hpp"

namespace tosvik::driver {

// Non-blocking, so clear() returns at once when nothing was notified. CLOEXEC keeps the descriptor
// out of child processes.
Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::runtime_error("tosvik-driver: eventfd");
}

Wakeup::~Wakeup() { ::close(fd_); }

// Adds 1 to the counter, which makes the descriptor readable. A failed write is ignored because it
// happens only when the counter is already non-zero.
void Wakeup::notify() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd_, &one, sizeof one);
}

// Without EFD_SEMAPHORE, one read resets the counter to zero however many notifies have built up.
void Wakeup::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(fd_, &count, sizeof count);
}

void LineWriter::write_line(std::string line) {
  line += '\n';
  // The newline is added before the lock is taken. The lock keeps each line whole when several
  // threads write at once.
  std::lock_guard lock(mutex_);
  // After a failure, later lines are dropped silently.
  if (is_closed_) return;
  // A failed write means the reader went away; nobody is left to tell.
  if (!write_all(fd_, text_as_bytes(line))) {
    is_closed_ = true;
    closed_.notify();
  }
}

void LineSplitter::feed(std::string_view bytes, LineSink& sink) {
  // A line can span several feed calls: its earlier pieces wait in line_ and are joined to the
  // first piece of the next feed.
  for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
    end_line(bytes.substr(0, end), sink);
    bytes.remove_prefix(end + 1);
  }
  keep(bytes);
}

void LineSplitter::finish(LineSink& sink) {
  // Bytes left without a final newline become one last line. If nothing is left over, no call is
  // made.
  if (!line_.empty() || overlong_) end_line({}, sink);
}

void LineSplitter::keep(std::string_view piece) {
  if (overlong_) return;
  // Written as a subtraction so the check cannot overflow; this relies on line_ never exceeding
  // max_bytes_, which this function keeps true. With a limit of 4 and 3 bytes stored, a 2-byte
  // piece exceeds the 1 byte left, so the line becomes overlong.
  if (piece.size() > max_bytes_ - line_.size()) {
    overlong_ = true;
    std::string().swap(line_);  // gives the memory back at once
    return;
  }
  line_.append(piece);
}

// An overlong line is refused once, at its newline, and its bytes are never handed on. The state
// is then reset so the next line starts fresh.
void LineSplitter::end_line(std::string_view tail, LineSink& sink) {
  keep(tail);
  if (overlong_) {
    sink.refuse_overlong_line();
  } else {
    sink.handle_line(line_);
  }
  std::string().swap(line_);
  overlong_ = false;
}

void PendingCalls::add() { ++count_; }

// Notifies only when the count reaches zero.
void PendingCalls::remove() {
  if (--count_ == 0) none_left_.notify();
}

bool PendingCalls::none_left() {
  // Cleared before the count is read: a call answered after the read notifies again.
  none_left_.clear();
  // Relies on none_left_ being cleared first: a remove after this read notifies again, so the
  // waiting loop cannot miss it.
  return count_ == 0;
}

// Acts as the AppHandle too, so events from handlers go through the same writer and lock as
// answers.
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
  // A call counts as pending for the responder's whole lifetime, from construction to destruction,
  // even if it answered earlier.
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
    // A malformed call is answered at once with whatever id could be read, and no handler runs.
    return shared_->writer.write_line(answer_err_message(malformed->id, malformed->message));
  }
  auto& page_call = std::get<PageCall>(parsed);
  CommandCall call{std::move(page_call.command), std::move(page_call.args),
                   std::make_unique<LineResponder>(shared_, page_call.id)};
  // reject_unknown_command answers the call when no handler takes it.
  if (!invoke_handler(call)) reject_unknown_command(call);
}

void LineHost::refuse_overlong_line() {
  // The cap is shown in whole MiB. For example, a cap of 1 << 24 bytes is written as 16.
  const std::string message = fmt::format("malformed call: line longer than {} MiB", kMaxLineBytes >> 20);
  // The line was never parsed, so the answer carries no id.
  shared_->writer.write_line(answer_err_message(std::nullopt, message));
}

int LineHost::output_fd() const { return shared_->writer.fd(); }

int LineHost::output_failed_fd() const { return shared_->writer.closed_fd(); }

PendingCalls& LineHost::pending() { return shared_->pending; }

// Ending the session asks for any resize in progress to be cancelled, and the result of that
// request is ignored.
void LineHost::end_session() { (void)cancel_resize(); }

}  // namespace tosvik::driver
