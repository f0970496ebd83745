#pragma once
// Where outputs go and how they are written. Each output lands in a folder beside its input
// named after the format and size (JPEG_1920px, or WebP_fmt when only the format changes),
// under the input's stem with the format's extension. The stem plan keeps inputs of one folder
// whose names differ only in case or extension from overwriting each other's outputs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/job_records.hpp"
#include "platform/files.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Input path (compared exactly) to output stem.
using StemPlan = std::unordered_map<std::string, std::string>;

std::string_view format_folder_word(OutputFormat format);  // "JPEG", "PNG", "WebP", "AVIF"
std::string_view format_extension(OutputFormat format);    // "jpg", "png", "webp", "avif"

// "{word}_{size}px", or "{word}_fmt" for format-only runs.
std::string output_folder_name(OutputFormat format, std::uint32_t size, bool format_only);

// The input's file name without its last extension, as text (ill-formed UTF-8 replaced by
// U+FFFD); "output" when the path has no file name.
std::string output_stem(std::string_view path);

// Stems for every distinct path of `paths`. Within one folder, inputs sharing a stem apart
// from ASCII case get their extension appended (IMG_0001_jpg, img_0001_heic), and no two
// stems differ only in letter case (a "_1", "_2", ... suffix resolves the rest).
StemPlan plan_output_stems(const std::vector<std::string>& paths);

// The stem the plan gives `path`, or its `output_stem` when the plan has no entry for it.
std::string planned_stem(const StemPlan& plan, std::string_view path);

// parent folder of `file` / output folder name.
std::string planned_output_folder(std::string_view file, std::uint32_t size, OutputFormat format, bool format_only);

// "{stem}.{extension}".
std::string output_file_name(std::string_view stem, OutputFormat format);

// parent folder of `file` / output folder name / output file name.
std::string planned_output_path(std::string_view file, std::string_view stem, std::uint32_t size, OutputFormat format,
                                bool format_only);

// Writes `data` as `name` in `folder`, relative to the folder's descriptor, which the write
// shares until it is done, so that nothing is written elsewhere whatever takes the folder's name
// meanwhile. `overwrite` replaces an existing regular file (or link) only once the new contents
// are complete, and refuses anything else at the name; `rename` never touches anything that
// exists and writes to the first free name of name, stem_1.ext, ..., stem_9999.ext. An output
// appears under its name only once complete: a failed write, or a process killed while writing,
// leaves no partial output behind. Only in rename mode on a file system that offers no way to
// take a free name without replacing (no unnamed files, no exclusive rename, no hard links) is
// the free name created new and written in place, so that a killed process can leave it cut
// short there. Errors carry the system's text.
Status write_output_file(const std::shared_ptr<const Folder>& folder, const std::string& name, ByteSpan data,
                         OverwritePolicy policy);

}  // namespace tosvik
