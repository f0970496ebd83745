#pragma once
// Path and file-name rules. Paths are byte strings with '/' as the separator; a path's
// components are read the usual way: empty components and "." after the first are ignored.
//
// Two rules read a file's extension:
//   dispatch_extension     input format choice: Unicode lower-cased, "" when there is none
//   stem_suffix_extension  output stem suffix: ASCII lower-cased, none when empty

#include <optional>
#include <string>
#include <string_view>

namespace tosvik {

// The last component of the path; nothing for a root, an empty path or one ending in "..".
std::optional<std::string> path_file_name(std::string_view path);
// The path without its last component ("" for a bare name); nothing for a root or empty path.
std::optional<std::string> path_parent(std::string_view path);
// `base` joined with `name` by one separator; `name` alone when `base` is empty.
std::string path_join(std::string_view base, std::string_view name);

// The text after the last "." of a file name; nothing when there is no dot or the only dot
// is the first character (".profile").
std::optional<std::string_view> raw_extension(std::string_view file_name);
// The file name without its last extension; the whole name when it has none.
std::string_view file_stem(std::string_view file_name);

std::string dispatch_extension(std::string_view path);
std::optional<std::string> stem_suffix_extension(std::string_view file_name);

}  // namespace tosvik
