#pragma once
// Names the threads the program starts, so that a debugger or `top -H` tells them apart.

#include <string>

namespace tosvik {

// Names the calling thread. The system keeps at most 15 bytes; a longer name leaves the
// thread as it was named before.
void name_current_thread(const std::string& name);

}  // namespace tosvik
