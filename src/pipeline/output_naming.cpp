#include "pipeline/output_naming.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

int open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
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

Status write_replacing(std::string_view path, ByteSpan data) {
  int fd = open_retrying(std::string(path), O_CREAT | O_TRUNC);
  if (fd < 0) return fail(os_error_text(errno));
  return write_all_and_close(FileDescriptor(fd), data);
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
    int fd = open_retrying(candidate, O_CREAT | O_EXCL);
    if (fd >= 0) return write_all_and_close(FileDescriptor(fd), data);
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
