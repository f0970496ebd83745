#pragma once
// The driver's host: turns protocol lines into dispatcher calls and writes answers and events
// back as whole lines, in the order the back end produces them.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tosvik::driver {

// Writes whole lines to one file descriptor; one lock keeps concurrent lines apart. The first
// failed write means the reader has gone: later lines are dropped, and `closed_fd` becomes
// readable so that whoever waits for input can stop.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();
  void write_line(std::string line);
  int closed_fd() const { return closed_fd_; }

 private:
  void mark_closed();

  std::mutex mutex_;
  int fd_;
  int closed_fd_;
  bool closed_ = false;
};

// Lines from one file descriptor, the last one also without its newline, until the input
// ends or `stop_fd` becomes readable.
class LineReader {
 public:
  LineReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  std::optional<std::string> next_line();
  bool stopped() const { return stopped_; }

 private:
  bool read_more();

  int fd_;
  int stop_fd_;
  std::string buffer_;
  bool at_end_ = false;
  bool stopped_ = false;
};

// Counts the calls that have not been answered yet.
class PendingCalls {
 public:
  void add();
  void remove();
  void wait_until_none();

 private:
  std::mutex mutex_;
  std::condition_variable none_left_;
  std::size_t count_ = 0;
};

class LineHost {
 public:
  explicit LineHost(int protocol_fd);
  // One line of input: a call, or a line answered with an error.
  void handle_line(std::string_view line);
  // Readable once nobody reads the answers any more.
  int output_closed_fd() const;
  // The reader went away: the running job is cancelled, so that waiting for the answers ends soon.
  void end_session();
  void wait_for_answers();

  // The writer, the count of open calls and the application handle, shared with every call.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tosvik::driver
