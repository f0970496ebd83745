#pragma once
// Turning dropped paths into the list of input files: each folder is replaced by the supported
// files directly inside it, folders that look like this program's own output folders are passed
// over, and the result is sorted by bytes without repeats. Decided by names only; no file is read.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/job_records.hpp"

namespace tosvik {

// By extension, Unicode lower-cased: one that an input format claims (jpg, jpeg, png, tif,
// tiff, webp, avif, heic, heif).
bool is_supported_input(std::string_view path);
bool is_heic_input(std::string_view path);

// "JPEG_fmt" (a format-only run) or "JPEG_1920px" / "1920px" (one size); case-sensitive.
bool is_output_folder_name(std::string_view name);

// Never fails: paths that do not exist or cannot be listed are passed over.
ExpandResult expand_paths(const std::vector<std::string>& paths);

}  // namespace tosvik
