/*
 * Serves the page's settings stores: each JSON file loaded by path gets a numeric id, and every
 * later command names that id. A store keeps its file path, its autoSave flag, the defaults given
 * at load and the current entries, which start as the defaults overlaid by the file's contents.
 * Reads answer from those entries in memory, and the file is written only by save or, with
 * autoSave, after each change. Loading a path that is already loaded hands back its existing id.
 */
#include "shell/settings_store.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "commands/request_json.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

// A save keeps the mode of the file it replaces, so it changes who may read the settings no
// more than an edit would; a new file gets the mode the umask leaves of 0666.
ReplaceOptions settings_replace_options(const std::string& path) {
  ReplaceOptions options{.attributes = std::nullopt, .sync = true};
  if (auto replaced = path_status(path)) options.attributes = ReplacedAttributes{replaced->st_mode, std::nullopt};
  return options;
}

Error settings_error(const std::string& path, std::string_view what) {
  return Error{fmt::format("settings file {}: {}", path, what)};
}

OrderedJson merged(const OrderedJson& defaults, const OrderedJson& file) {
  // Defaults that are not an object count as none. File keys overwrite defaults and new ones
  // follow them: defaults {"a":1,"b":2} and file {"b":3,"c":4} give {"a":1,"b":3,"c":4}.
  OrderedJson entries = defaults.is_object() ? defaults : OrderedJson::object();
  for (const auto& [key, value] : file.items()) entries[key] = value;
  return entries;
}

}  // namespace

Result<OrderedJson> read_settings_file(const std::string& path) {
  // Any path the page names is opened this way, so a pipe there cannot stall the window.
  auto file = open_regular_file(path);
  if (!file) {
    // Only a file that does not exist reads as an empty store; it is recognised by the text of the
    // ENOENT error, so any other failure, such as a denied read, is reported.
    if (file.error().message == os_error_text(ENOENT)) return OrderedJson::object();
    return fail(settings_error(path, file.error().message));
  }
  auto text = read_whole_file(file->fd());
  if (!text) return fail(settings_error(path, text.error().message));
  auto entries = OrderedJson::parse(*text, nullptr, false);
  if (entries.is_discarded()) return fail(settings_error(path, "is not valid JSON"));
  // A file holding an array or a number is refused rather than merged.
  if (!entries.is_object()) return fail(settings_error(path, "does not hold a JSON object"));
  return entries;
}

Status write_settings_file(const std::string& path, const OrderedJson& entries) {
  const std::string text = entries.dump(2);
  if (Status saved = replace_file(path, text_as_bytes(text), settings_replace_options(path)); !saved) {
    return fail(settings_error(path, saved.error().message));
  }
  return {};
}

bool SettingsStorePlugin::handle(CommandCall& call) {
  // These twelve commands need a loaded store's rid; load and get_store find a store by path
  // instead.
  static constexpr std::array<std::string_view, 12> keyed = {"get",  "set",    "has",     "delete", "clear",  "reset",
                                                             "keys", "values", "entries", "length", "reload", "save"};
  const std::string_view command = call.name;
  if (command == "load") {
    answer_call(std::move(call.responder), load(call.args));
  } else if (command == "get_store") {
    answer_call(std::move(call.responder), get_store(call.args));
  } else if (std::ranges::find(keyed, command) != keyed.end()) {
    answer_call(std::move(call.responder), with_store(command, call.args));
  } else {
    return false;
  }
  return true;
}

Answer SettingsStorePlugin::load(const nlohmann::json& args) {
  const auto path = read_command_arg(args, "path", "store.load", read_text);
  if (!path) return fail(path.error());
  // A path already loaded keeps its store: the autoSave and defaults of this call are not read.
  if (const auto* rid = find_path(*path)) return std::to_string(*rid);
  bool auto_save = false;
  if (args.contains("autoSave")) {
    const auto flag = read_command_arg(args, "autoSave", "store.load", read_boolean);
    if (!flag) return fail(flag.error());
    auto_save = *flag;
  }
  OrderedJson defaults = OrderedJson::object();
  if (const auto it = args.find("defaults"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid args `defaults` for command `store.load`: not an object");
    const auto given = read_command_arg(args, "defaults", "store.load", read_json_value);
    if (!given) return fail(given.error());
    // The value comes back as plain JSON and is turned into an ordered one by writing it out and
    // reading it back.
    defaults = OrderedJson::parse(given->dump());
  }
  auto file = read_settings_file(*path);
  if (!file) return fail(file.error());
  // The id is taken only once the file has been read, so a failed load uses none up.
  const std::uint32_t rid = next_rid_++;
  stores_.emplace(rid, Store{*path, auto_save, defaults, merged(defaults, *file)});
  return std::to_string(rid);
}

Answer SettingsStorePlugin::get_store(const nlohmann::json& args) const {
  const auto path = read_command_arg(args, "path", "store.get_store", read_text);
  if (!path) return fail(path.error());
  const auto* rid = find_path(*path);
  // A path never loaded answers null rather than an error.
  return rid != nullptr ? std::to_string(*rid) : kJsonNull;
}

Answer SettingsStorePlugin::with_store(std::string_view command, const nlohmann::json& args) {
  const std::string name = fmt::format("store.{}", command);
  const auto rid = read_command_arg(args, "rid", name, read_u32);
  if (!rid) return fail(rid.error());
  const auto it = stores_.find(*rid);
  if (it == stores_.end()) return fail(fmt::format("settings store {} is not loaded", *rid));
  Store& store = it->second;

  // Each list follows the entries' order; entries gives [key, value] pairs.
  if (command == "keys" || command == "values" || command == "entries") {
    OrderedJson list = OrderedJson::array();
    for (const auto& [key, value] : store.entries.items()) {
      if (command == "keys") list.push_back(key);
      if (command == "values") list.push_back(value);
      if (command == "entries") list.push_back(OrderedJson::array({key, value}));
    }
    return list.dump();
  }
  if (command == "length") return std::to_string(store.entries.size());
  if (command == "save") {
    const auto saved = write_settings_file(store.path, store.entries);
    if (!saved) return fail(saved.error());
    return kJsonNull;
  }
  if (command == "reload") {
    auto file = read_settings_file(store.path);
    if (!file) return fail(file.error());
    // Reload overlays the file on the defaults again, so keys set in memory but never saved are
    // lost.
    store.entries = merged(store.defaults, *file);
    return kJsonNull;
  }

  // The key is read here for get and has; the change commands read it again themselves.
  const auto key = read_command_arg(args, "key", name, read_text);
  if (command == "get" || command == "has") {
    if (!key) return fail(key.error());
    const auto found = store.entries.find(*key);
    const bool exists = found != store.entries.end();
    if (command == "has") return exists ? "true" : "false";
    // get tells a stored null from a missing key by exists: a key not there gives
    // {"exists":false,"value":null}.
    return OrderedJson({{"exists", exists}, {"value", exists ? *found : OrderedJson()}}).dump();
  }
  return change(command, args, store);
}

// The commands that change a store; with autoSave each change is written at once.
Answer SettingsStorePlugin::change(std::string_view command, const nlohmann::json& args, Store& store) {
  const std::string name = fmt::format("store.{}", command);
  Answer result = kJsonNull;
  if (command == "clear") {
    // clear leaves no entries at all, while reset restores the defaults given at load.
    store.entries = OrderedJson::object();
  } else if (command == "reset") {
    store.entries = store.defaults;
  } else {
    const auto key = read_command_arg(args, "key", name, read_text);
    if (!key) return fail(key.error());
    if (command == "delete") {
      // delete answers whether the key was there.
      result = store.entries.erase(*key) > 0 ? "true" : "false";
    } else {
      const auto value = read_command_arg(args, "value", name, read_json_value);
      if (!value) return fail(value.error());
      store.entries[*key] = OrderedJson::parse(value->dump());
    }
  }
  // The change is made in memory before the write, so when the write fails the call answers with
  // the error while the entries already hold the change.
  if (store.auto_save) {
    const auto saved = write_settings_file(store.path, store.entries);
    if (!saved) return fail(saved.error());
  }
  return result;
}

const std::uint32_t* SettingsStorePlugin::find_path(const std::string& path) const {
  // A linear scan of the loaded stores; the pointer returned is to the map's own key.
  for (const auto& [rid, store] : stores_) {
    if (store.path == path) return &rid;
  }
  return nullptr;
}

}  // namespace tosvik
