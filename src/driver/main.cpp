// tosvik-driver: the command dispatcher without a window, for integration tests, benchmarks
// and the page's browser tests. It speaks the messages of ui/src/bridge/protocol.ts, one JSON
// text per line:
//   in   {"id": 7, "cmd": "expand_paths", "args": {"paths": [...]}}
//   out  {"id": 7, "ok": <value>}  or  {"id": 7, "err": "<text>"}  (one per call)
//        {"event": "resize://progress", "payload": {...}}           (as the back end sends them)
// Calls run as the window would run them: short commands one after another on this thread, the
// long ones as tasks, so a cancel_resize can reach a running resize_images. A line that is not a
// call, or is longer than 64 MiB, is answered with {"id": null, "err": "..."}. At the end of
// input the driver waits for every call to be answered, then exits. When the reader of the
// output goes away (also after the end of input), the session ends as well: a running
// conversion is cancelled and the driver exits once every call has ended, with status 0.
// SIGTERM and SIGINT end the session the same way, with status 128 plus the signal's number;
// a second one ends the process at once, leaving no hidden temporary file behind.
// The program's log lines go to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "driver/line_host.hpp"
#include "driver/session.hpp"

int main() {
  // Keep standard output for the protocol alone: whatever else writes to it lands on stderr.
  // Close-on-exec, so that a started file manager does not hold the protocol stream open.
  const int protocol_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("tosvik-driver: standard output");
    return 1;
  }
  // A reader that goes away shows as a failed write, which the host handles, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const auto stop_signal_fd = tosvik::driver::catch_stop_signals();
  if (!stop_signal_fd) {
    std::fprintf(stderr, "tosvik-driver: stop signals: %s\n", stop_signal_fd.error().message.c_str());
    return 1;
  }
  tosvik::driver::LineHost host(protocol_fd);
  return tosvik::driver::run_session(host, STDIN_FILENO, *stop_signal_fd);
}
