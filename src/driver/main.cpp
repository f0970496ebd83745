// tosvik-driver: the command dispatcher without a window, for integration tests, benchmarks
// and the page's browser tests. It speaks the messages of ui/src/bridge/protocol.ts, one JSON
// text per line:
//   in   {"id": 7, "cmd": "expand_paths", "args": {"paths": [...]}}
//   out  {"id": 7, "ok": <value>}  or  {"id": 7, "err": "<text>"}  (one per call)
//        {"event": "resize://progress", "payload": {...}}           (as the back end sends them)
// Calls run as the window would run them: short commands one after another on this thread, the
// long ones as tasks, so a cancel_resize can reach a running resize_images. A line that is not a
// call is answered with {"id": null, "err": "..."}. At the end of input the driver waits for every
// call to be answered, then exits. When the reader of the output goes away, the session ends
// as well: a running conversion is cancelled and the driver exits once it has stopped, with
// status 0. The program's log lines go to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "driver/line_host.hpp"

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
  tosvik::driver::LineHost host(protocol_fd);
  tosvik::driver::LineReader input(STDIN_FILENO, host.output_closed_fd());
  while (auto line = input.next_line()) host.handle_line(*line);
  if (input.stopped()) host.end_session();
  host.wait_for_answers();
  return 0;
}
