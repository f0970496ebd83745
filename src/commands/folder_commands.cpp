#include "commands/folder_commands.hpp"

#include <filesystem>
#include <system_error>

#include "platform/executable_path.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_start.hpp"
#include "platform/processors.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {

namespace {

constexpr const char* kFileManager = "xdg-open";

// A relative path that begins with '-' would be read as an option by the opener.
std::string as_operand(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

}  // namespace

Status open_folder(const std::string& path) {
  auto status = path_status(path);
  // The system would see a path with a NUL byte cut short, so nothing can be opened for it:
  // that is refused, where a path that names nothing is only nothing to show.
  if (!status && path_holds_nul(path)) return fail(status.error());
  if (!status) return {};
  return start_detached(kFileManager, as_operand(path));
}

Result<std::string> get_settings_path() {
  auto executable = executable_path();
  if (!executable) return fail(std::move(executable).error());
  const auto folder = path_parent(*executable);
  if (!folder || folder->empty()) return fail("実行ファイルの保存先を取得できません");
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail(os_error_text(error.value()));
  return utf8_lossy(path_join(*folder, "settings.json"));
}

SystemInfo get_system_info() {
  const std::uint32_t processors = logical_processor_count();
  return SystemInfo{processors == 0 ? 1u : processors};
}

}  // namespace tosvik
