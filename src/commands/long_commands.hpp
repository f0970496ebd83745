#pragma once
// The two commands that run as tasks on the blocking pool: a conversion job and the
// colour-profile scan. Each reads its arguments in the task and answers the call when it ends.

#include "commands/dispatcher.hpp"

namespace tosvik {

void start_resize_images(CommandCall&& call);
void start_inspect_color_profiles(CommandCall&& call);

}  // namespace tosvik
