#pragma once
// The pre-check before a job: which of the outputs the request would write already exist.

#include <string>
#include <vector>

#include "pipeline/job_records.hpp"
#include "support/result.hpp"

namespace tosvik {

// Every planned output path of the request, files outer and sizes inner, in request order
// (repeats kept; format-only requests use the one size 0). An input whose path holds a NUL
// byte plans none: the job refuses it.
std::vector<std::string> planned_output_paths(const ResizeRequest& request);

// The paths at their first occurrence, and only those at which something exists, a link
// included (even one that leads nowhere: the job replaces it, or writes beside it). Each output
// folder is looked into once, through a descriptor opened at its own name and closed before the
// next, so nothing reached through a link at the folder's name counts (the job writes nothing
// there). A missing folder, or anything else at its name, holds no outputs; a folder that cannot
// be opened otherwise (no descriptor left, no access) fails the check with the system's text and
// the folder's name.
Result<std::vector<std::string>> keep_existing_outputs(const std::vector<std::string>& paths);

// How many planned outputs exist already, with the first five as examples; fails as
// keep_existing_outputs does.
Result<ConflictReport> check_output_conflicts(const ResizeRequest& request);

}  // namespace tosvik
