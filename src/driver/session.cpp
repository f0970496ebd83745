#include "driver/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <span>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tosvik::driver {

namespace {

int stop_signal_write_end = -1;

// Only what is safe in a signal handler: the signal's number goes down the pipe to the poll.
void note_stop_signal(int signal) {
  const int saved_errno = errno;
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(stop_signal_write_end, &number, 1);
  errno = saved_errno;
}

int received_signal(int stop_signal_fd) {
  unsigned char number = 0;
  return ::read(stop_signal_fd, &number, 1) == 1 ? number : 0;
}

// Why a session stopped before its input ended and every call was answered.
struct Stop {
  int signal = 0;  // the stop signal, 0 when the reader of the output went away
};

// Polls until one of `watched` is ready; false when poll itself fails, which it does only when
// the system is out of memory.
bool poll_ready(std::span<pollfd> watched) {
  while (::poll(watched.data(), watched.size(), -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Waits until `awaited` is readable (nullopt) or the session must stop: a write of the output
// failed, the output shows that its reader has gone (also while nothing is written), or a stop
// signal arrived.
std::optional<Stop> wait_for(int awaited, const LineHost& host, int stop_signal_fd) {
  for (;;) {
    pollfd ready[] = {{awaited, POLLIN, 0},
                      {host.output_failed_fd(), POLLIN, 0},
                      {host.output_fd(), 0, 0},  // reports only an error or a hang-up
                      {stop_signal_fd, POLLIN, 0}};
    if (!poll_ready(ready)) return Stop{};  // stop rather than spin
    if (ready[3].revents != 0) return Stop{received_signal(stop_signal_fd)};
    if (ready[1].revents != 0 || ready[2].revents != 0) return Stop{};
    if (ready[0].revents != 0) return std::nullopt;
  }
}

// Serves the calls of `input_fd` until the input ends (nullopt) or the session stops.
std::optional<Stop> serve_input(LineHost& host, int input_fd, int stop_signal_fd) {
  LineSplitter lines(kMaxLineBytes);
  char chunk[65536];
  for (;;) {
    if (auto stop = wait_for(input_fd, host, stop_signal_fd)) return stop;
    const ssize_t got = ::read(input_fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      lines.finish(host);
      return std::nullopt;
    }
    lines.feed({chunk, static_cast<std::size_t>(got)}, host);
  }
}

// Waits for every answer (nullopt) or until the session stops.
std::optional<Stop> await_answers(LineHost& host, int stop_signal_fd) {
  PendingCalls& pending = host.pending();
  while (!pending.none_left()) {
    if (auto stop = wait_for(pending.none_left_fd(), host, stop_signal_fd)) return stop;
  }
  return std::nullopt;
}

// A second stop signal: the caller does not want to wait for the files in work. Hidden
// temporary files are taken away first (unnamed ones vanish with the process), so that nothing
// cut short or hidden stays; no destructor runs while the workers still run.
[[noreturn]] void end_at_once(int signal) {
  abandon_unfinished_writes();
  ::_exit(128 + signal);
}

// Once the session has stopped: waits for every answer, and returns the stop signal, the
// first that arrived before or during the wait (0 for none). Another signal after that one
// ends the process at once.
int await_answers_after_stop(PendingCalls& pending, int stop_signal_fd, int signal) {
  while (!pending.none_left()) {
    pollfd ready[] = {{pending.none_left_fd(), POLLIN, 0}, {stop_signal_fd, POLLIN, 0}};
    // Nothing else is left to do but wait, so a failed poll is tried again.
    if (!poll_ready(ready) || ready[1].revents == 0) continue;
    const int received = received_signal(stop_signal_fd);
    if (received == 0) continue;
    if (signal != 0) end_at_once(received);
    signal = received;
  }
  return signal;
}

}  // namespace

Result<int> catch_stop_signals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  stop_signal_write_end = ends[1];
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the other threads' calls go on; the session's poll wakes
  for (const int signal : {SIGTERM, SIGINT}) {
    if (::sigaction(signal, &action, nullptr) != 0) return fail(os_error_text(errno));
  }
  return ends[0];
}

int run_session(LineHost& host, int input_fd, int stop_signal_fd) {
  std::optional<Stop> stop = serve_input(host, input_fd, stop_signal_fd);
  if (!stop) stop = await_answers(host, stop_signal_fd);
  if (!stop) return 0;
  host.end_session();
  const int signal = await_answers_after_stop(host.pending(), stop_signal_fd, stop->signal);
  // As a shell reports a process that the signal ended, so callers read it the same way.
  return signal != 0 ? 128 + signal : 0;
}

}  // namespace tosvik::driver
