#pragma once
// The driver's host: turns protocol lines into dispatcher calls and writes answers and events
// back as whole lines, in the order the back end produces them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tosvik::driver {

// The longest call line served: a request of many thousands of paths fits easily (some 16,000
// paths of the longest length the system allows), and a line that never ends costs no more.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

// A descriptor that becomes readable once notified, so that a poll can wait for what other
// threads do.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();
  void notify();
  // Makes the descriptor unreadable again until the next notification.
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes whole lines to one file descriptor; one lock keeps concurrent lines apart. The first
// failed write means the reader has gone: later lines are dropped, and `closed_fd` becomes
// readable so that whoever waits for input can stop.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(std::string line);
  int fd() const { return fd_; }
  int closed_fd() const { return closed_.fd(); }

 private:
  std::mutex mutex_;
  int fd_;
  Wakeup closed_;
  bool is_closed_ = false;
};

// Where a LineSplitter delivers the lines it cuts.
class LineSink {
 public:
  virtual void handle_line(std::string_view line) = 0;
  // A line longer than kMaxLineBytes, whose bytes are gone.
  virtual void refuse_overlong_line() = 0;

 protected:
  ~LineSink() = default;
};

// Cuts the input into lines, the last one also without its newline. Only the bytes that arrive
// are searched, each once. A line is held until it ends, but never beyond `max_bytes`: then its
// bytes are dropped up to its end, and it is delivered as one overlong line.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  // Takes the next bytes of input and delivers every line they end.
  void feed(std::string_view bytes, LineSink& sink);
  // The input has ended: delivers the unfinished last line, if there is one.
  void finish(LineSink& sink);

 private:
  void keep(std::string_view piece);
  void end_line(std::string_view tail, LineSink& sink);

  std::size_t max_bytes_;
  std::string line_;
  bool overlong_ = false;
};

// Counts the calls that have not been answered yet. It is waited for through a descriptor
// alone, so that the wait can watch for stop signals as well.
class PendingCalls {
 public:
  void add();
  void remove();
  // True when every call has been answered; `none_left_fd` becomes readable at the next time
  // the count falls to zero.
  bool none_left();
  int none_left_fd() const { return none_left_.fd(); }

 private:
  Wakeup none_left_;
  std::atomic<std::size_t> count_ = 0;
};

class LineHost final : public LineSink {
 public:
  explicit LineHost(int protocol_fd);
  // One line of input: a call, or a line answered with an error.
  void handle_line(std::string_view line) override;
  void refuse_overlong_line() override;
  // The protocol's output.
  int output_fd() const;
  // Readable once a write of the output has failed.
  int output_failed_fd() const;
  PendingCalls& pending();
  // The session is over before its time: the running job is cancelled, so that waiting for the
  // answers ends soon.
  void end_session();

  // The writer, the count of open calls and the application handle, shared with every call.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tosvik::driver
