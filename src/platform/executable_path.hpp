#pragma once
// Where the running program lives.

#include <string>

#include "support/result.hpp"

namespace tosvik {

// The full path of the running executable; the system's error text when it cannot be read.
Result<std::string> executable_path();

}  // namespace tosvik
