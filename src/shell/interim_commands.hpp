#pragma once
// Stand-ins until the back end's command handler and its process start are merged.

#include <string>

#include "support/result.hpp"

namespace tosvik {

Status start_detached(const std::string& program, const std::string& argument);

}  // namespace tosvik
