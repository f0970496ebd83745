#pragma once
// Starting a helper program without waiting for it.

#include <string>

#include "support/result.hpp"

namespace tosvik {

// Starts `program`, found on PATH, with `argument` as its only argument and the standard
// streams inherited; no shell is involved. The child is not waited for here: a detached thread
// reaps it when it ends, so no zombie remains. Fails with "program not found" when PATH holds
// no such program, otherwise with the system's error text.
Status start_detached(const std::string& program, const std::string& argument);

}  // namespace tosvik
