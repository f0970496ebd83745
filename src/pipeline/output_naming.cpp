#include "pipeline/output_naming.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {

namespace {

struct FormatNames {
  std::string_view folder_word;
  std::string_view extension;
};

constexpr FormatNames format_names[] = {
    {"JPEG", "jpg"},   // jpeg
    {"PNG", "png"},    // png
    {"WebP", "webp"},  // webp
    {"AVIF", "avif"},  // avif
};

const FormatNames& names_of(OutputFormat format) { return format_names[static_cast<std::size_t>(format)]; }

std::string parent_text(std::string_view path) { return utf8_lossy(path_parent(path).value_or("")); }

// Folder and name joined by one NUL character.
std::string folder_key(std::string_view folder, std::string_view name) {
  std::string key(folder);
  key += '\0';
  key += name;
  return key;
}

std::string count_key(std::string_view path) {
  auto name = path_file_name(path);
  std::string stem = name ? utf8_lossy(file_stem(*name)) : std::string();
  return folder_key(ascii_lowercase(parent_text(path)), ascii_lowercase(stem));
}

std::string name_key(std::string_view folder, std::string_view candidate) {
  return folder_key(unicode_lowercase(folder), unicode_lowercase(candidate));
}

// ---- Writing ----

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close (a delayed write error) is reported.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

// Never blocks: nothing is opened that this call did not just create, and O_NONBLOCK keeps a
// special file that appears at the name anyway from holding the worker.
int create_exclusively(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status write_all_and_close(FileDescriptor file, ByteSpan data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A regular file that accepts nothing will not accept more on the next try.
    if (n == 0) return fail(os_error_text(EIO));
    written += static_cast<std::size_t>(n);
  }
  return file.close();
}

// Fills a file this call created; a failed write removes it, so no truncated image is left
// under a name that looks complete.
Status fill_created_file(int fd, const std::string& path, ByteSpan data) {
  Status written = write_all_and_close(FileDescriptor(fd), data);
  if (!written) ::unlink(path.c_str());
  return written;
}

// The mode, owner and group of the file an output replaces.
struct ReplacedFile {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// Only a regular file (or a link, which is replaced, never followed) may be overwritten. A
// regular file's attributes pass to its replacement; a link or a missing file has none to pass.
Result<std::optional<ReplacedFile>> check_replaceable(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return fail(os_error_text(EEXIST));
  if (S_ISLNK(info.st_mode)) return std::nullopt;
  return ReplacedFile{info.st_mode, info.st_uid, info.st_gid};
}

// Owner and group where the process may give them (the group alone is often allowed, the owner
// only to the superuser). The set-user and set-group bits are kept only when both were given,
// so they never come to stand for another user.
Status take_over_attributes(int fd, const ReplacedFile& old) {
  bool owned_alike = ::fchown(fd, old.owner, old.group) == 0;
  if (!owned_alike) ::fchown(fd, static_cast<uid_t>(-1), old.group);
  const mode_t mode = old.mode & (owned_alike ? 07777 : 01777);
  if (::fchmod(fd, mode) != 0) return fail(os_error_text(errno));
  return {};
}

// A hidden name ending in ".tmp" in the output's folder: no output carries that extension,
// and the same folder keeps the final rename atomic.
int create_temporary_beside(std::string_view path, std::string& temporary) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string folder = path_parent(path).value_or("");
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path_join(folder, fmt::format(".tosvik-{:016x}.tmp", random()));
    int fd = create_exclusively(temporary);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The new contents go to a temporary file first, so the old file survives any failure. The
// replacement is a new file that takes over the old one's mode, owner and group.
Status write_replacing(std::string_view path, ByteSpan data) {
  const std::string target(path);
  auto replaced = check_replaceable(target);
  if (!replaced) return fail(replaced.error());
  std::string temporary;
  int fd = create_temporary_beside(path, temporary);
  if (fd < 0) return fail(os_error_text(errno));
  if (*replaced) {
    if (Status taken = take_over_attributes(fd, **replaced); !taken) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return taken;
    }
  }
  if (Status written = fill_created_file(fd, temporary, data); !written) return written;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error));
  }
  return {};
}

constexpr int last_rename_number = 9999;

std::string numbered_candidate(std::string_view path, int number) {
  std::string name = path_file_name(path).value_or("");
  std::string_view stem = file_stem(name);
  auto extension = raw_extension(name);
  std::string numbered = extension ? fmt::format("{}_{}.{}", stem, number, *extension)
                                   : fmt::format("{}_{}", stem, number);
  return path_join(path_parent(path).value_or(""), numbered);
}

// Create-new opens make the choice of a free name atomic against every other writer.
Status write_under_free_name(std::string_view path, ByteSpan data) {
  for (int number = 0; number <= last_rename_number; ++number) {
    std::string candidate = number == 0 ? std::string(path) : numbered_candidate(path, number);
    int fd = create_exclusively(candidate);
    if (fd >= 0) return fill_created_file(fd, candidate, data);
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail("別名で保存できません。出力フォルダの連番ファイル数を確認してください");
}

}  // namespace

std::string_view format_folder_word(OutputFormat format) { return names_of(format).folder_word; }
std::string_view format_extension(OutputFormat format) { return names_of(format).extension; }

std::string output_folder_name(OutputFormat format, std::uint32_t size, bool format_only) {
  if (format_only) return fmt::format("{}_fmt", format_folder_word(format));
  return fmt::format("{}_{}px", format_folder_word(format), size);
}

std::string output_stem(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return "output";
  return utf8_lossy(file_stem(*name));
}

StemPlan plan_output_stems(const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::size_t> sharing;
  for (const std::string& path : paths) ++sharing[count_key(path)];

  StemPlan plan;
  std::unordered_set<std::string> taken;
  for (const std::string& path : paths) {
    if (plan.contains(path)) continue;
    std::string base = output_stem(path);
    if (sharing[count_key(path)] >= 2) {
      auto name = path_file_name(path);
      auto extension = name ? stem_suffix_extension(*name) : std::nullopt;
      if (extension) base = fmt::format("{}_{}", base, *extension);
    }
    std::string folder = parent_text(path);
    std::string stem = base;
    for (std::uint64_t n = 1; !taken.insert(name_key(folder, stem)).second; ++n) stem = fmt::format("{}_{}", base, n);
    plan.emplace(path, std::move(stem));
  }
  return plan;
}

std::string planned_stem(const StemPlan& plan, std::string_view path) {
  auto found = plan.find(std::string(path));
  return found != plan.end() ? found->second : output_stem(path);
}

std::string planned_output_path(std::string_view file, std::string_view stem, std::uint32_t size,
                                OutputFormat format, bool format_only) {
  std::string folder = path_join(path_parent(file).value_or(""), output_folder_name(format, size, format_only));
  return path_join(folder, fmt::format("{}.{}", stem, format_extension(format)));
}

Status write_output_file(std::string_view path, ByteSpan data, OverwritePolicy policy) {
  // The system call would read the path only up to a NUL and write to a different file.
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  if (policy == OverwritePolicy::rename) return write_under_free_name(path, data);
  return write_replacing(path, data);
}

}  // namespace tosvik
