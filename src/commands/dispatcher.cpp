/*
 * Finds the serving function for a page call by its command name in a fixed table of nine entries
 * ordered by name length, then runs it. The short commands read their arguments, call a back-end
 * function and turn its outcome into an Answer, which is JSON text or a failure, and answer it at
 * once on the delivering thread. The resize job and the colour-profile scan instead pass the whole
 * call to start functions that answer it later. A call whose name matches nothing is left
 * untouched, so the host can still answer it through its own responder.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <array>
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

template <class Record>
std::string record_json(const Record& record) {
  std::string out;
  write_json(out, record);
  return out;
}

// A success becomes the JSON text null, and a failure carries the status's error.
Answer null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return kJsonNull;
}

Answer run_open_folder(const Json& args) {
  auto path = read_command_arg(args, "path", "open_folder", read_text);
  if (!path) return fail(std::move(path).error());
  return null_or_error(open_folder(*path));
}

Answer run_expand_paths(const Json& args) {
  auto paths = read_command_arg(args, "paths", "expand_paths", read_text_list);
  if (!paths) return fail(std::move(paths).error());
  return record_json(expand_paths(*paths));
}

Answer run_cancel_resize(const Json&) {
  auto cancelled = cancel_resize();
  if (!cancelled) return fail(std::move(cancelled).error());
  // The answer is JSON text, so the boolean is sent as the bare literal true or false.
  return *cancelled ? "true" : "false";
}

Answer run_get_system_info(const Json&) { return record_json(get_system_info()); }

Answer run_set_menu_language(const Json& args) {
  // The back end has no menu and keeps no language: the locale is read and dropped.
  auto locale = read_command_arg(args, "locale", "set_menu_language", read_text);
  if (!locale) return fail(std::move(locale).error());
  return kJsonNull;
}

Answer run_get_settings_path(const Json&) {
  auto path = get_settings_path();
  if (!path) return fail(std::move(path).error());
  // json_string writes the path as a quoted JSON string, where record_json writes a whole record.
  return json_string(*path);
}

Answer run_check_output_conflicts(const Json& args) {
  auto request = read_resize_request_arg(args, "check_output_conflicts");
  if (!request) return fail(std::move(request).error());
  auto report = check_output_conflicts(*request);
  if (!report) return fail(std::move(report).error());
  return record_json(*report);
}

// Runs a command that answers at once, on the delivering thread.
template <Answer (*run)(const Json& args)>
void answer_at_once(CommandCall call) {
  answer_call(std::move(call.responder), run(call.args));
}

struct CommandEntry {
  std::string_view name;
  void (*serve)(CommandCall call);
};

// Sorted by the names' length: a name is compared byte for byte with the entries of its own
// length only, in table order.
constexpr std::array<CommandEntry, 9> commands{{
    {"open_folder", answer_at_once<run_open_folder>},
    {"expand_paths", answer_at_once<run_expand_paths>},
    {"resize_images", start_resize_images},
    {"cancel_resize", answer_at_once<run_cancel_resize>},
    {"get_system_info", answer_at_once<run_get_system_info>},
    {"set_menu_language", answer_at_once<run_set_menu_language>},
    {"get_settings_path", answer_at_once<run_get_settings_path>},
    {"check_output_conflicts", answer_at_once<run_check_output_conflicts>},
    {"inspect_color_profiles", start_inspect_color_profiles},
}};

constexpr bool shorter_name(const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); }
// The lookup in recognise_command relies on this length order, so an entry added out of order
// fails to compile instead of going unfound.
static_assert(std::is_sorted(commands.begin(), commands.end(), shorter_name));

const CommandEntry* recognise_command(std::string_view name) {
  // The key carries only the name's length for the comparison, so its serve pointer is never used.
  const CommandEntry key{name, nullptr};
  // This lands on the first entry as long as the name. For "cancel_resize" (13 bytes) it lands on
  // "resize_images", which does not match, and the next entry does. A name of length 14 lands on
  // "get_system_info" (15), so the loop never runs and the name goes unfound.
  auto entry = std::lower_bound(commands.begin(), commands.end(), key, shorter_name);
  for (; entry != commands.end() && entry->name.size() == name.size(); ++entry) {
    if (entry->name == name) return &*entry;
  }
  return nullptr;
}

}  // namespace

bool invoke_handler(CommandCall& call) {
  const CommandEntry* command = recognise_command(call.name);
  // Nothing has been moved yet, so the caller can still pass the call to reject_unknown_command.
  if (command == nullptr) return false;
  // serve takes the call by value, so its responder and args are moved out and the caller's call
  // is left emptied.
  command->serve(std::move(call));
  return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void reject_unknown_command(CommandCall& call) {
  answer_call(std::move(call.responder), fail(command_not_found_text(call.name)));
}

}  // namespace tosvik
