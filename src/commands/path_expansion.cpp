/*
 * Turns the caller's paths into a sorted, duplicate-free list of input files. Regular files are
 * kept when their extension maps to an input format. Folders are listed one level deep, and only
 * their regular files are taken. A folder is passed over when its own last name component is valid
 * UTF-8 and matches one of the output-folder patterns. Unreadable or missing paths end their own
 * step quietly, so the call always returns a result.
 */
#include "commands/path_expansion.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "codecs/input_formats.hpp"
#include "platform/files.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {

namespace fs = std::filesystem;

namespace {

// Needs "px" after one or more digits, with nothing or "_" before the digits. "JPEG_1920px" gives
// before "JPEG_1920" and digits_start 5, and before[4] is '_', so it matches. "1920px" gives
// digits_start 0, so it matches. "px" gives an empty run of digits, so it fails. "A1920px" fails
// because 'A' comes before the digits.
bool is_size_folder_name(std::string_view name) {
  if (!name.ends_with("px")) return false;
  const std::string_view before = name.substr(0, name.size() - 2);
  const std::size_t digits_start = before.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
  if (digits_start == before.size()) return false;
  return digits_start == 0 || before[digits_start - 1] == '_';
}

enum class PathKind { directory, regular_file, other };

// A path whose status cannot be read counts as other, so missing paths are dropped without an
// error.
PathKind kind_of(const std::string& path) {
  const auto status = path_status(path);
  if (!status) return PathKind::other;
  if (S_ISDIR(status->st_mode)) return PathKind::directory;
  if (S_ISREG(status->st_mode)) return PathKind::regular_file;
  return PathKind::other;
}

// Only the folder's own name is tested, not its parents; a name that is not valid UTF-8 never
// counts as an output folder.
bool is_passed_over_folder(std::string_view path) {
  const auto name = path_file_name(path);
  return name && is_valid_utf8(*name) && is_output_folder_name(*name);
}

void add_file(std::string path, ExpandResult& result) {
  if (is_supported_input(path)) {
    result.files.push_back(std::move(path));
  } else if (is_heic_input(path)) {
    ++result.heic_count;
  }
}

// Not recursive: subfolders inside the folder are ignored. An error while opening or advancing
// stops the listing, and entries added before the error stay in the result.
void add_folder_entries(std::string_view folder, ExpandResult& result) {
  std::error_code error;
  fs::directory_iterator entries(fs::path(folder), error);
  if (error) return;
  // increment(error) is used instead of ++ so that a failure sets error rather than throwing.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const std::string entry_path = path_join(folder, entries->path().filename().native());
    // The status check uses the raw joined path, and only the stored copy goes through utf8_lossy.
    // A folder entry whose name is not valid UTF-8 is therefore listed in its altered form.
    if (kind_of(entry_path) == PathKind::regular_file) add_file(utf8_lossy(entry_path), result);
  }
}

}  // namespace

bool is_supported_input(std::string_view path) { return input_format_of(path).kind != InputKind::other; }

bool is_heic_input(std::string_view path) { return input_format_of(path).kind == InputKind::heif; }

// The bare name "_fmt" matches, but "fmt" does not.
bool is_output_folder_name(std::string_view name) {
  return (name.size() >= 4 && name.ends_with("_fmt")) || is_size_folder_name(name);
}

ExpandResult expand_paths(const std::vector<std::string>& paths) {
  ExpandResult result;
  for (const std::string& path : paths) {
    switch (kind_of(path)) {
      case PathKind::directory:
        if (!is_passed_over_folder(path)) add_folder_entries(path, result);
        break;
      // Files named directly are stored as given, without the lossy conversion applied to folder
      // entries.
      case PathKind::regular_file: add_file(path, result); break;
      case PathKind::other: break;
    }
  }
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  std::sort(result.files.begin(), result.files.end());
  // unique only removes neighbours, so the sort above must come first. A file named both directly
  // and through its folder is removed only when the two strings are byte-identical.
  result.files.erase(std::unique(result.files.begin(), result.files.end()), result.files.end());
  return result;
}

}  // namespace tosvik
