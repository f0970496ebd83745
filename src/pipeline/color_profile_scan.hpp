#pragma once
// The colour pre-check over a list of files, under the memory budget that conversion jobs use.

#include <string>
#include <vector>

#include "color/profile_classification.hpp"
#include "pipeline/job_records.hpp"
#include "pipeline/memory_budget.hpp"

namespace tosvik {

// The class of one file, holding its memory reservation from `budget` while it is read. Any
// failure makes it `invalid`. A JPEG is read only up to its start of scan.
ProfileClass classify_color_file(MemoryBudget& budget, const std::string& path);

// Sets the process budget's limit from the machine's memory, then lists the CMYK, untagged
// and invalid files in input order (repeats listed again). Never fails.
ColorProfileReport classify_color_profiles(const std::vector<std::string>& files);

}  // namespace tosvik
