#pragma once
// The short commands about the machine and its folders: showing a folder in the file manager,
// where the settings file lives and how many processors there are.

#include <string>

#include "pipeline/job_records.hpp"
#include "support/result.hpp"

namespace tosvik {

// Shows `path` in the desktop's file manager without waiting for it. A path that does not exist
// opens nothing and is no error; one that holds a NUL byte opens nothing and is refused with
// the system's text for it.
Status open_folder(const std::string& path);

// "settings.json" in the executable's folder, which is created when missing.
Result<std::string> get_settings_path();

// The logical processor count, 1 when the system reports none.
SystemInfo get_system_info();

}  // namespace tosvik
