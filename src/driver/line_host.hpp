#pragma once
// The driver's host: turns protocol lines into dispatcher calls and writes answers and events
// back as whole lines, in the order the back end produces them.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tosvik::driver {

// Writes whole lines to one file descriptor; one lock keeps concurrent lines apart.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(std::string line);

 private:
  std::mutex mutex_;
  int fd_;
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
  void wait_for_answers();

  // The writer, the count of open calls and the application handle, shared with every call.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tosvik::driver
