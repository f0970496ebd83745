#include "platform/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tosvik {

std::string os_error_text(int error_code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(error_code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_code);
}

}  // namespace tosvik
