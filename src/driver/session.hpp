#pragma once
// One session of the driver: calls read from the input and served until the input ends, the
// reader of the output goes away or a stop signal (SIGTERM, SIGINT) arrives, then the wait for
// every answer, which a second stop signal cuts short.

#include "driver/line_host.hpp"
#include "support/result.hpp"

namespace tosvik::driver {

// From now on SIGTERM and SIGINT do not end the process but make the returned descriptor
// readable, for the session to stop in order.
Result<int> catch_stop_signals();

// Serves the calls of `input_fd` and returns the exit status: 0 when the input ended or the
// reader went away, 128 plus the signal's number when a stop signal ended the session. Once the
// session is over before its time, reading stops and the running job is cancelled; either way
// the answer to every call is waited for. A stop signal after the one that ended the session
// (or, once the reader has gone, after the first) ends the process at once, with 128 plus its
// number, once the hidden temporary files of the writes under way are removed.
int run_session(LineHost& host, int input_fd, int stop_signal_fd);

}  // namespace tosvik::driver
