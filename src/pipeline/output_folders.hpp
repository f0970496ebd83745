#pragma once
// The output folders of one job. Each is opened at its own name, never through a link there,
// and every write into it goes through that descriptor: whatever takes the folder's name later
// (a link to another folder swapped in by someone who may write beside it), the outputs land in
// the folder that was checked. The workers writing into one folder share its descriptor; all
// close when the job ends.

#include <memory>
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
  std::shared_ptr<const Folder> existing(const std::string& path);

  // The folder `path` as opened before, or, when it is missing (also when the folder opened has
  // been removed since), created with any missing parent and opened. Anything but a folder at
  // its name, a link included (even one to a folder), fails with the text of ENOTDIR and the
  // folder's name: a link there would put the outputs wherever it points.
  Result<std::shared_ptr<const Folder>> made(const std::string& path);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Folder>> folders_;
};

}  // namespace tosvik
