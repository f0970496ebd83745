// The ways a complete file can take its name, for tests that run over each, and the listing of
// a folder they check.
#pragma once

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/files_testing.hpp"

namespace tosvik::testing {

struct NamingWay {
  const char* what;
  FileNamingLimit limit;
};

// Unnamed files where the file system has them, otherwise a hidden temporary file renamed
// without replacing, or linked where no rename can refuse to replace; and where none of these
// is at hand, the last way of every output write: a free name created new and written in place.
inline constexpr NamingWay kWritingWays[] = {
    {"unnamed file", FileNamingLimit::none},
    {"temporary file, exclusive rename", FileNamingLimit::no_unnamed_files},
    {"temporary file, hard link", FileNamingLimit::no_unnamed_files_nor_exclusive_rename},
    {"no way but creating the free name", FileNamingLimit::no_unnamed_files_nor_exclusive_rename_nor_hard_links},
};
// The ways in which complete contents take their name.
inline constexpr std::span<const NamingWay> kNamingWays = std::span(kWritingWays).first<3>();

// Takes one way for as long as it lives.
class NamingWayScope {
 public:
  explicit NamingWayScope(FileNamingLimit limit) { limit_file_naming_for_testing(limit); }
  ~NamingWayScope() { limit_file_naming_for_testing(FileNamingLimit::none); }
  NamingWayScope(const NamingWayScope&) = delete;
  NamingWayScope& operator=(const NamingWayScope&) = delete;
};

// The names in `folder`, sorted.
inline std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tosvik::testing
