#pragma once
// Paths that name something other than a regular file, as an outside party may hand them in:
// a named pipe (an open or a read of it blocks for ever), a device that never ends, a link
// with an image's name that leads to one, and paths the system would see cut at a NUL byte.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/image_fixtures.hpp"

namespace tosvik::testing {

// temp_dir()/name as a fresh named pipe with no writer.
inline std::string make_fifo(const std::string& name) {
  const std::string path = temp_dir() + "/" + name;
  std::filesystem::remove(path);
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
  return path;
}

// temp_dir()/name as a fresh link to `target`.
inline std::string make_link(const std::string& name, const std::string& target) {
  const std::string path = temp_dir() + "/" + name;
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  return path;
}

struct NonRegularInput {
  const char* what;
  std::string path;
};

// The inputs that must be refused at once with "No such device or address (os error 6)".
inline std::vector<NonRegularInput> non_regular_inputs(const std::string& prefix) {
  return {{"named pipe", make_fifo(prefix + "-pipe.jpg")},
          {"endless device", "/dev/zero"},
          {"link named like a JPEG to a device", make_link(prefix + "-zero.jpg", "/dev/zero")},
          {"link to a named pipe", make_link(prefix + "-to-pipe.png", make_fifo(prefix + "-pipe2"))}};
}

inline const std::string kNotRegularText = "No such device or address (os error 6)";

// `path` with a NUL byte and `rest` after it: the system would see `path` alone.
inline std::string with_nul(const std::string& path, const std::string& rest) { return path + '\0' + rest; }

// Ends the test process if it is still running after `seconds`, so code that blocks for ever
// fails the test run instead of stalling it.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  ~HangGuard() { ::alarm(0); }
};

}  // namespace tosvik::testing
