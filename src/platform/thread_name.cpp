/*
 * Sets the calling thread's name with pthread_setname_np on its own pthread handle.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

namespace tosvik {

void name_current_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

}  // namespace tosvik
