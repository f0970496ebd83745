#pragma once
// The output folders of one job. Each is opened once, at its own name and never through a link
// there, and every write into it goes through that descriptor: whatever takes the folder's name
// later (a link to another folder swapped in by someone who may write beside it), the outputs
// land in the folder that was checked. The workers writing into one folder share its
// descriptor; all close when the job ends.

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/files.hpp"
#include "support/result.hpp"

namespace tosvik {

class OutputFolders {
 public:
  OutputFolders() = default;
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;

  // The folder `path` if it exists already as a folder, opened now; nothing otherwise.
  const Folder* existing(const std::string& path);

  // The folder `path`, created with any missing parent when missing. Anything but a folder at
  // its name, a link included (even one to a folder), fails with the text of ENOTDIR and the
  // folder's name: a link there would put the outputs wherever it points.
  Result<const Folder*> made(const std::string& path);

 private:
  const Folder* opened(const std::string& path);

  std::mutex mutex_;
  std::unordered_map<std::string, Folder> folders_;
};

}  // namespace tosvik
