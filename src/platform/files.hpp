#pragma once
// File I/O for the whole program. Inputs come from outside: a named pipe would block an open
// or a read for ever and a device never ends, so only regular files are read, and a path the
// operating system would see cut short at a NUL byte is refused (with the text of EINVAL)
// before it reaches the system. Outputs are written relative to a folder held open, so that
// a link put at the folder's name afterwards leads no write elsewhere; a name in a folder is one
// path component, and anything else is refused with the text of EINVAL. Every failure carries
// the operating system's error text. The reads are in files.cpp, the writes in
// output_writes.cpp, the hidden temporary files and their clean-up in temporary_files.cpp.

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/byte_stream.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();
  // Closes now, so that a failing close (a delayed write error) is reported.
  Status close();

 private:
  int fd_;
};

// Whether the operating system would see `path` cut short at a NUL byte; every call here
// refuses such a path.
bool path_holds_nul(std::string_view path);

// The metadata of `path`, following links.
Result<struct stat> path_status(const std::string& path);

// The metadata of `path` itself: a link is described, not followed.
Result<struct stat> link_status(const std::string& path);

struct ReplaceOptions;

// A folder opened at its own name, never through a link there, and held open: what is done
// relative to it happens in that folder, whatever has its name later.
class Folder {
 public:
  // The folder `path` itself: anything else at its name, a link to a folder included, is
  // refused with the text of ENOTDIR.
  static Result<Folder> open(const std::string& path);

  // As open, but nothing when no folder has the name (nothing is there, or something else, a
  // link included); any other failure, such as no descriptor left, is an error.
  static Result<std::optional<Folder>> open_if_present(const std::string& path);

  Folder(Folder&&) = default;
  Folder& operator=(Folder&&) = delete;
  int fd() const { return handle_.fd(); }

 private:
  friend Status replace_file(const std::string& path, ByteSpan data, const ReplaceOptions& options);
  explicit Folder(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// The metadata of `name` in `folder` itself: a link is described, not followed.
Result<struct stat> link_status(const Folder& folder, const std::string& name);

// The metadata of `path` as path_status gives it, refused unless it describes a regular file:
// a directory with the text of EISDIR, anything else with the text of ENXIO.
Result<struct stat> regular_file_status(const std::string& path);

// `path` opened for reading without ever blocking in the open, refused as
// regular_file_status refuses what the open descriptor turns out to be.
Result<FileHandle> open_regular_file(const std::string& path);

// The length of the open file.
Result<std::uint64_t> file_size(int fd);

constexpr std::uint64_t kNoReadLimit = std::numeric_limits<std::uint64_t>::max();

// The open file's contents from its first byte, wherever its position stands: at most `limit`
// bytes plus one, so that the caller can tell a longer file. `expected_size` (the file's
// length, when known) sizes the buffer once.
Result<Bytes> read_whole_file(int fd, std::uint64_t limit = kNoReadLimit, std::uint64_t expected_size = 0);

// Reads from `offset` into `out` until it is full, the file ends or a read fails, for the
// libraries that read through callbacks of ours; returns how many bytes arrived.
std::size_t read_at(int fd, MutableByteSpan out, std::uint64_t offset);

// A stream over an open file descriptor from its position, which it borrows and does not close.
class FileDescriptorStream final : public ByteStream {
 public:
  explicit FileDescriptorStream(int fd) : fd_(fd) {}
  Result<std::size_t> read_some(MutableByteSpan buffer) override;

 private:
  int fd_;
};

// Writes all of `data`, waiting while a non-blocking descriptor is full.
Status write_all(int fd, ByteSpan data);

// Who owned the file a replacement takes the place of.
struct FileOwner {
  uid_t user;
  gid_t group;
};

// What a replacement takes over from the file it replaces.
struct ReplacedAttributes {
  mode_t mode;
  // Given where the process may; without them, only the mode passes.
  std::optional<FileOwner> owner;
};

struct ReplaceOptions {
  std::optional<ReplacedAttributes> attributes;
  // Whether the new contents reach the disk before they take the old ones' place.
  bool sync = false;
};

// Creates the folder `path`, whose parent must exist, unless a folder is there already: false
// when anything else has the name, a link included (even one to a folder), which is never
// followed.
Result<bool> create_folder(const std::string& path);

// What became of a free name asked for.
enum class NewName {
  named,
  // Something exists at the name; nothing was touched.
  taken,
  // The file system offers no way to take a name without replacing what may be there: neither
  // a rename that refuses to replace nor a hard link.
  no_way_here,
};

// Contents written in full in a folder but under no name yet, so that no reader ever sees a
// part of them under a name. Dropped without a name they vanish, also when the process is
// killed. Where the file system has no unnamed files, a hidden temporary file
// (".tosvik-<hex>.tmp") stands in for one: it is removed when dropped, and a killed process
// leaves it behind for remove_abandoned_temporaries. While it lives, the writer holds a lock on
// it, taken before it has a name. It shares the folder it was written in, which stays open for
// as long as it lives: the contents can take a name in that folder only.
class UnnamedFile {
 public:
  UnnamedFile(UnnamedFile&& other) noexcept;
  UnnamedFile& operator=(UnnamedFile&&) = delete;
  ~UnnamedFile();

  // Names the contents `name` in the folder they were written in, unless something exists
  // there already. Once named, the file is closed and can be named no further.
  Result<NewName> name_as_new(const std::string& name);

 private:
  friend Result<UnnamedFile> write_unnamed_file(std::shared_ptr<const Folder> folder, ByteSpan data);
  friend Status replace_file(std::shared_ptr<const Folder> folder, const std::string& name, ByteSpan data,
                             const ReplaceOptions& options);
  UnnamedFile(FileHandle file, FileHandle lock, std::shared_ptr<const Folder> folder, std::string temporary,
              std::uint64_t unfinished);
  static Result<UnnamedFile> create_in(std::shared_ptr<const Folder> folder);
  int folder_fd() const { return folder_->fd(); }
  Status fill(ByteSpan data, const ReplaceOptions& options);
  Result<NewName> link_as_new(const std::string& name);
  Result<NewName> move_as_new(const std::string& name);
  void start_writing_out();
  Status name_replacing(const std::string& name);
  Status link_under_temporary_name();
  void named_from_temporary();

  FileHandle file_;
  // A stand-in's lock, on a second descriptor of it: the first is closed before the stand-in
  // takes its name, and the lock must stay until then.
  FileHandle lock_;
  std::shared_ptr<const Folder> folder_;
  std::string temporary_;     // the name the contents have now, if any; removed when dropped
  std::uint64_t unfinished_;  // its entry among the unfinished writes, 0 for none
};

// Writes `data` to a file without a name in `folder`, to be named there with name_as_new.
Result<UnnamedFile> write_unnamed_file(std::shared_ptr<const Folder> folder, ByteSpan data);

// Writes `data` to a new file `name` in `folder`, in place, unless something exists there
// (false, with nothing touched). For file systems that offer no way to name complete contents
// without replacing: a failed write removes the file, but a killed process can leave it cut
// short.
Result<bool> write_new_file(const Folder& folder, const std::string& name, ByteSpan data);

// Puts `data` at `name` in `folder` in one step: the contents are written in full beside it
// before they take the place of whatever is there, so the old file survives any failure and no
// reader sees a partial one. A link at the name is replaced, not followed.
Status replace_file(std::shared_ptr<const Folder> folder, const std::string& name, ByteSpan data,
                    const ReplaceOptions& options);

// As above, in the folder `path` names (reached as any path is, links included).
Status replace_file(const std::string& path, ByteSpan data, const ReplaceOptions& options);

// Removes from `folder` the hidden temporary files that writers which are gone left behind:
// only regular files named exactly as this program names them and locked by no one. Nothing is
// reported: what cannot be looked at stays.
void remove_abandoned_temporaries(const Folder& folder);

// For a process about to end while writes may still be under way: removes the hidden temporary
// files of those writes, and the files written in place by write_new_file that are not yet
// complete, and refuses every later write that would need either, so that none is left behind.
// Contents already named stay; unnamed files vanish with the process anyway.
void abandon_unfinished_writes();

}  // namespace tosvik
