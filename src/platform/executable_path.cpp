#include "platform/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.hpp"

namespace tosvik {

Result<std::string> executable_path() {
  // The link's length is not known in advance: grow until the target fits with room to spare.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tosvik
