#pragma once
// The two commands that run as work on a blocking pool: a conversion job and the
// colour-profile scan. Each answers the call when its work ends. A job's request is read and the
// job registered before its work is queued; a scan reads its files in its work.

#include "commands/call_answer.hpp"

namespace tosvik {

void start_resize_images(CommandCall call);
void start_inspect_color_profiles(CommandCall call);

}  // namespace tosvik
