#pragma once
// The operating system's text for an error code, as users see it: "{message} (os error {code})".

#include <string>

namespace tosvik {

std::string os_error_text(int error_code);

}  // namespace tosvik
