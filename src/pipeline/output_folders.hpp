#pragma once
// The output folders of one job. Each is opened at its own name, never through a link there,
// when an output is to go into it, and every write into it goes through that descriptor:
// whatever takes the folder's name later (a link to another folder swapped in by someone who may
// write beside it), the outputs land in the folder that was checked. The workers writing into
// one folder at the same time share its descriptor, which closes once none of them holds it, so
// a job holds no more descriptors than its writes under way need, however many folders it has.
// The first time a job opens a folder, the hidden temporary files that killed writers left there
// are removed.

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

  // The folder `path` as the writes under way into it hold it, or, when none does (or the
  // folder they hold has been removed since), opened again at its name, created with any
  // missing parent when it is missing. It stays open while the caller holds it. Anything but a
  // folder at its name, a link included (even one to a folder), fails with the text of ENOTDIR
  // and the folder's name: a link there would put the outputs wherever it points.
  Result<std::shared_ptr<const Folder>> made(const std::string& path);

 private:
  std::mutex mutex_;
  // Every folder opened in the job, held by the writes under way into it, if any.
  std::unordered_map<std::string, std::weak_ptr<const Folder>> folders_;
};

}  // namespace tosvik
