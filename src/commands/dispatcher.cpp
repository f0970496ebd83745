#include "commands/dispatcher.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/call_answer.hpp"
#include "commands/folder_commands.hpp"
#include "commands/long_commands.hpp"
#include "commands/path_expansion.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "pipeline/conflict_check.hpp"
#include "pipeline/job_slot.hpp"

namespace tosvik {

namespace {

enum class Command {
  open_folder,
  expand_paths,
  resize_images,
  cancel_resize,
  get_system_info,
  set_menu_language,
  get_settings_path,
  check_output_conflicts,
  inspect_color_profiles,
};

// The candidates are chosen by the name's length, then compared byte for byte.
std::optional<Command> recognise_command(std::string_view name) {
  struct Candidate {
    std::string_view name;
    Command command;
  };
  auto match = [name](std::initializer_list<Candidate> candidates) -> std::optional<Command> {
    for (const Candidate& candidate : candidates) {
      if (name == candidate.name) return candidate.command;
    }
    return std::nullopt;
  };
  switch (name.size()) {
    case 11:
      return match({{"open_folder", Command::open_folder}});
    case 12:
      return match({{"expand_paths", Command::expand_paths}});
    case 13:
      return match({{"resize_images", Command::resize_images}, {"cancel_resize", Command::cancel_resize}});
    case 15:
      return match({{"get_system_info", Command::get_system_info}});
    case 17:
      return match({{"set_menu_language", Command::set_menu_language},
                    {"get_settings_path", Command::get_settings_path}});
    case 22:
      return match({{"check_output_conflicts", Command::check_output_conflicts},
                    {"inspect_color_profiles", Command::inspect_color_profiles}});
    default:
      return std::nullopt;
  }
}

template <class Record>
std::string record_json(const Record& record) {
  std::string out;
  write_json(out, record);
  return out;
}

std::string text_json(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

Result<std::string> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return kJsonNull;
}

Result<std::string> run_open_folder(const Json& args) {
  auto path = read_command_arg(args, "path", "open_folder", read_text);
  if (!path) return fail(std::move(path).error());
  return null_or_error(open_folder(*path));
}

Result<std::string> run_expand_paths(const Json& args) {
  auto paths = read_command_arg(args, "paths", "expand_paths", read_text_list);
  if (!paths) return fail(std::move(paths).error());
  return record_json(expand_paths(*paths));
}

Result<std::string> run_cancel_resize() {
  auto cancelled = cancel_resize();
  if (!cancelled) return fail(std::move(cancelled).error());
  return *cancelled ? "true" : "false";
}

Result<std::string> run_set_menu_language(const Json& args) {
  // The back end has no menu and keeps no language: the locale is read and dropped.
  auto locale = read_command_arg(args, "locale", "set_menu_language", read_text);
  if (!locale) return fail(std::move(locale).error());
  return kJsonNull;
}

Result<std::string> run_get_settings_path() {
  auto path = get_settings_path();
  if (!path) return fail(std::move(path).error());
  return text_json(*path);
}

Result<std::string> run_check_output_conflicts(const Json& args) {
  auto request = read_resize_request_arg(args, "check_output_conflicts");
  if (!request) return fail(std::move(request).error());
  return record_json(check_output_conflicts(*request));
}

Result<std::string> run_at_once(Command command, const Json& args) {
  switch (command) {
    case Command::open_folder:
      return run_open_folder(args);
    case Command::expand_paths:
      return run_expand_paths(args);
    case Command::cancel_resize:
      return run_cancel_resize();
    case Command::get_system_info:
      return record_json(get_system_info());
    case Command::set_menu_language:
      return run_set_menu_language(args);
    case Command::get_settings_path:
      return run_get_settings_path();
    case Command::check_output_conflicts:
      return run_check_output_conflicts(args);
    case Command::resize_images:
    case Command::inspect_color_profiles:
      break;  // tasks, started by invoke_handler
  }
  std::unreachable();
}

}  // namespace

bool invoke_handler(CommandCall& call) {
  const auto command = recognise_command(call.name);
  if (!command) return false;
  switch (*command) {
    case Command::resize_images:
      start_resize_images(std::move(call));
      break;
    case Command::inspect_color_profiles:
      start_inspect_color_profiles(std::move(call));
      break;
    default: {
      CommandCall taken = std::move(call);
      answer_call(std::move(taken.responder), run_at_once(*command, taken.args));
    }
  }
  return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void reject_unknown_command(CommandCall& call) {
  call.responder->reject(command_not_found_text(call.name));
  call.responder.reset();
}

}  // namespace tosvik
