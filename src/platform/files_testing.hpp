#pragma once
// For tests only: makes the writes take the way a file system without unnamed files (or
// without more) leaves them, which the machine running the tests may not have at hand.

namespace tosvik {

enum class FileNamingLimit {
  none,
  no_unnamed_files,
  // Nor renames that refuse to replace: a hard link is the only way to take a free name.
  no_unnamed_files_nor_exclusive_rename,
  // Nor hard links: no way at all to take a free name without replacing.
  no_unnamed_files_nor_exclusive_rename_nor_hard_links,
};

void limit_file_naming_for_testing(FileNamingLimit limit);

}  // namespace tosvik
