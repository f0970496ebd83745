#include "pipeline/output_naming.hpp"

#include <cerrno>

#include <unordered_set>

#include <fmt/format.h>

#include "platform/files.hpp"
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

// Only a regular file (or a link, which is replaced, never followed) may be overwritten. A
// regular file's mode, owner and group pass to its replacement; a link or a missing file has
// none to pass.
Result<ReplaceOptions> replacing_options(const Folder& folder, const std::string& name) {
  auto info = link_status(folder, name);
  if (!info) return ReplaceOptions{};
  if (S_ISDIR(info->st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info->st_mode) && !S_ISLNK(info->st_mode)) return fail(os_error_text(EEXIST));
  if (S_ISLNK(info->st_mode)) return ReplaceOptions{};
  return ReplaceOptions{.attributes = ReplacedAttributes{info->st_mode, FileOwner{info->st_uid, info->st_gid}}};
}

Status write_replacing(const std::shared_ptr<const Folder>& folder, const std::string& name, ByteSpan data) {
  auto options = replacing_options(*folder, name);
  if (!options) return fail(options.error());
  return replace_file(folder, name, data, *options);
}

constexpr int last_rename_number = 9999;
constexpr const char* kNoFreeName = "別名で保存できません。出力フォルダの連番ファイル数を確認してください";

// The name itself for 0, then stem_1.ext, stem_2.ext, ...
std::string rename_candidate(const std::string& name, int number) {
  if (number == 0) return name;
  std::string_view stem = file_stem(name);
  auto extension = raw_extension(name);
  return extension ? fmt::format("{}_{}.{}", stem, number, *extension) : fmt::format("{}_{}", stem, number);
}

constexpr int kNamed = -1;

// The contents are written once, without a name, and take the first free one of the
// candidates: naming never replaces, so the choice is atomic against every other writer.
// kNamed when they took one; the first candidate still to try when the file system offers no
// way to take a name so.
Result<int> name_complete_contents(const std::shared_ptr<const Folder>& folder, const std::string& name,
                                   ByteSpan data) {
  auto file = write_unnamed_file(folder, data);
  if (!file) return fail(file.error());
  for (int number = 0; number <= last_rename_number; ++number) {
    auto named = file->name_as_new(rename_candidate(name, number));
    if (!named) return fail(named.error());
    if (*named == NewName::named) return kNamed;
    if (*named == NewName::no_way_here) return number;
  }
  return fail(kNoFreeName);
}

// The last way, which works wherever a file can be created: each candidate from `number` on is
// created new, which fails where anything exists, and the contents written in place.
Status create_under_free_name(const Folder& folder, const std::string& name, ByteSpan data, int number) {
  for (; number <= last_rename_number; ++number) {
    auto created = write_new_file(folder, rename_candidate(name, number), data);
    if (!created) return fail(created.error());
    if (*created) return {};
  }
  return fail(kNoFreeName);
}

Status write_under_free_name(const std::shared_ptr<const Folder>& folder, const std::string& name, ByteSpan data) {
  auto unnamed = name_complete_contents(folder, name, data);
  if (!unnamed) return fail(unnamed.error());
  if (*unnamed == kNamed) return {};
  return create_under_free_name(*folder, name, data, *unnamed);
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

std::string planned_output_folder(std::string_view file, std::uint32_t size, OutputFormat format, bool format_only) {
  return path_join(path_parent(file).value_or(""), output_folder_name(format, size, format_only));
}

std::string output_file_name(std::string_view stem, OutputFormat format) {
  return fmt::format("{}.{}", stem, format_extension(format));
}

std::string planned_output_path(std::string_view file, std::string_view stem, std::uint32_t size, OutputFormat format,
                                bool format_only) {
  return path_join(planned_output_folder(file, size, format, format_only), output_file_name(stem, format));
}

Status write_output_file(const std::shared_ptr<const Folder>& folder, const std::string& name, ByteSpan data,
                         OverwritePolicy policy) {
  if (policy == OverwritePolicy::rename) return write_under_free_name(folder, name, data);
  return write_replacing(folder, name, data);
}

}  // namespace tosvik
