#pragma once
// The pre-check before a job: which of the outputs the request would write already exist.

#include <string>
#include <vector>

#include "pipeline/job_records.hpp"

namespace tosvik {

// Every planned output path of the request, files outer and sizes inner, in request order
// (repeats kept; format-only requests use the one size 0). An input whose path holds a NUL
// byte plans none: the job refuses it.
std::vector<std::string> planned_output_paths(const ResizeRequest& request);

// The paths at their first occurrence, and only those at which something exists, looked at
// through each output folder opened once at its own name: nothing reached through a link at
// the folder's name counts (the job writes nothing there).
std::vector<std::string> keep_existing_outputs(const std::vector<std::string>& paths);

// How many planned outputs exist already, with the first five as examples. Never fails: a
// location that cannot be queried counts as free.
ConflictReport check_output_conflicts(const ResizeRequest& request);

}  // namespace tosvik
