#pragma once
// tosvik-driver as a separate process with pipes on its standard streams, for the line
// protocol's tests.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/deadline.hpp"

extern char** environ;

namespace tosvik::testing {

class DriverProcess {
 public:
  // Standard error goes to `stderr_path`.
  explicit DriverProcess(const std::string& stderr_path) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The driver starts with every signal's default action, whatever this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char program[] = TOSVIK_DRIVER;
    char* argv[] = {program, nullptr};
    const int error = posix_spawn(&pid_, program, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_driver_ = in[1];
    from_driver_ = out[0];
    if (error != 0) throw std::runtime_error("cannot start " + std::string(program));
  }

  ~DriverProcess() {
    if (to_driver_ >= 0) close(to_driver_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_driver_ >= 0) close(from_driver_);
  }

  void send(std::string line) {
    line += '\n';
    send_bytes(line);
  }
  void send(const nlohmann::json& call) { send(call.dump()); }

  // `bytes` as they are, without a newline.
  void send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = write(to_driver_, bytes.data(), bytes.size());
      if (written <= 0) throw std::runtime_error("write to driver");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Ends the driver's input; its output stays open.
  void end_input() {
    close(to_driver_);
    to_driver_ = -1;
  }

  void signal(int number) { kill(pid_, number); }

  // Sends signal `number` and waits until the driver has taken it, so that the next one comes
  // after it: two signals pending at once would be taken lowest number first, or as one.
  void signal_and_wait_until_taken(int number) {
    signal(number);
    if (!eventually([&] { return !is_pending(number); })) throw std::runtime_error("signal not taken");
  }

  // Whether signal `number` waits for the driver, sent to it or to one of its threads.
  bool is_pending(int number) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    for (std::string line; std::getline(status, line);) {
      if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
          (std::stoull(line.substr(7), nullptr, 16) & bit)) {
        return true;
      }
    }
    return false;
  }

  // The most memory the driver has held in RAM so far, in KiB.
  std::size_t peak_resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    }
    throw std::runtime_error("no VmHWM for the driver");
  }

  // The next output line; empty at the end of the output. Throws when nothing arrives for a
  // long while, so a driver that hangs fails the test instead of stalling it.
  std::string next_line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{from_driver_, POLLIN, 0};
      if (poll(&ready, 1, 300'000) <= 0) throw std::runtime_error("driver sent nothing");
      char chunk[4096];
      const ssize_t got = read(from_driver_, chunk, sizeof chunk);
      if (got <= 0) return std::exchange(buffer_, {});
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  nlohmann::json next() { return nlohmann::json::parse(next_line()); }

  // Lines up to and including the answer to `id`.
  std::vector<nlohmann::json> until_answer(int id) {
    std::vector<nlohmann::json> lines;
    do {
      lines.push_back(next());
    } while (!(lines.back().contains("id") && lines.back()["id"] == id));
    return lines;
  }

  // Stops reading the driver's output, as a reader that goes away does, and waits for the
  // driver to end by itself. The exit status, or -1 when a signal ended it.
  int abandon_output_and_wait() {
    close(from_driver_);
    from_driver_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits for the driver to end, at most the test's deadline: its exit status, -1 when a signal
  // ended it, nothing when it is still running.
  std::optional<int> wait_for_exit() {
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Closes the driver's input (unless it was ended already) and returns every remaining line and
  // the exit status.
  std::vector<std::string> finish(int& exit_status) {
    if (to_driver_ >= 0) end_input();
    std::vector<std::string> lines;
    for (std::string line = next_line(); !line.empty(); line = next_line()) lines.push_back(line);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string buffer_;
};

}  // namespace tosvik::testing
