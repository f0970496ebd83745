#include "shell/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "commands/request_json.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A new file beside `path` for the next contents. It is created as any new file is, with the
// mode the umask leaves of 0666, then given the mode of the file it will replace, so a save
// changes who may read the settings no more than an edit would.
Result<int> create_file_beside(const std::string& path, std::string& temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = path + ".";
    for (int i = 0; i < 6; ++i) temporary += kLetters[letter(random)];
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(os_error_text(errno));
    struct stat replaced {};
    if (::stat(path.c_str(), &replaced) == 0 && ::fchmod(fd, replaced.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(os_error_text(error));
    }
    return fd;
  }
  return fail(os_error_text(EEXIST));
}

Error settings_error(const std::string& path, std::string_view what) {
  return Error{fmt::format("settings file {}: {}", path, what)};
}

OrderedJson merged(const OrderedJson& defaults, const OrderedJson& file) {
  OrderedJson entries = defaults.is_object() ? defaults : OrderedJson::object();
  for (const auto& [key, value] : file.items()) entries[key] = value;
  return entries;
}

}  // namespace

Result<OrderedJson> read_settings_file(const std::string& path) {
  // Any path the page names is opened this way, so a pipe there cannot stall the window.
  auto file = open_regular_file(path);
  if (!file) {
    if (file.error().message == os_error_text(ENOENT)) return OrderedJson::object();
    return fail(settings_error(path, file.error().message));
  }
  const int fd = file->fd();
  std::string text;
  std::array<char, 16384> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(settings_error(path, os_error_text(errno)));
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  auto entries = OrderedJson::parse(text, nullptr, false);
  if (entries.is_discarded()) return fail(settings_error(path, "is not valid JSON"));
  if (!entries.is_object()) return fail(settings_error(path, "does not hold a JSON object"));
  return entries;
}

Status write_settings_file(const std::string& path, const OrderedJson& entries) {
  std::string temporary;
  const auto created = create_file_beside(path, temporary);
  if (!created) return fail(settings_error(path, created.error().message));
  const int fd = *created;
  auto written = write_all(fd, entries.dump(2));
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(settings_error(path, written.error().message));
  }
  return {};
}

bool SettingsStorePlugin::handle(CommandCall& call) {
  static constexpr std::array<std::string_view, 12> keyed = {"get",  "set",     "has",    "delete",
                                                             "clear", "reset",  "keys",   "values",
                                                             "entries", "length", "reload", "save"};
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
    defaults = OrderedJson::parse(it->dump());
  }
  auto file = read_settings_file(*path);
  if (!file) return fail(file.error());
  const std::uint32_t rid = next_rid_++;
  stores_.emplace(rid, Store{*path, auto_save, defaults, merged(defaults, *file)});
  return std::to_string(rid);
}

Answer SettingsStorePlugin::get_store(const nlohmann::json& args) const {
  const auto path = read_command_arg(args, "path", "store.get_store", read_text);
  if (!path) return fail(path.error());
  const auto* rid = find_path(*path);
  return rid != nullptr ? std::to_string(*rid) : kJsonNull;
}

Answer SettingsStorePlugin::with_store(std::string_view command, const nlohmann::json& args) {
  const std::string name = fmt::format("store.{}", command);
  const auto rid = read_command_arg(args, "rid", name, read_u32);
  if (!rid) return fail(rid.error());
  const auto it = stores_.find(*rid);
  if (it == stores_.end()) return fail(fmt::format("settings store {} is not loaded", *rid));
  Store& store = it->second;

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
    store.entries = merged(store.defaults, *file);
    return kJsonNull;
  }

  const auto key = read_command_arg(args, "key", name, read_text);
  if (command == "get" || command == "has") {
    if (!key) return fail(key.error());
    const auto found = store.entries.find(*key);
    const bool exists = found != store.entries.end();
    if (command == "has") return exists ? "true" : "false";
    return OrderedJson({{"exists", exists}, {"value", exists ? *found : OrderedJson()}}).dump();
  }
  return change(command, args, store);
}

// The commands that change a store; with autoSave each change is written at once.
Answer SettingsStorePlugin::change(std::string_view command, const nlohmann::json& args, Store& store) {
  const std::string name = fmt::format("store.{}", command);
  Answer result = kJsonNull;
  if (command == "clear") {
    store.entries = OrderedJson::object();
  } else if (command == "reset") {
    store.entries = store.defaults;
  } else {
    const auto key = read_command_arg(args, "key", name, read_text);
    if (!key) return fail(key.error());
    if (command == "delete") {
      result = store.entries.erase(*key) > 0 ? "true" : "false";
    } else {
      const auto value = args.find("value");
      if (value == args.end()) return fail(missing_command_arg_error("value", name));
      store.entries[*key] = OrderedJson::parse(value->dump());
    }
  }
  if (store.auto_save) {
    const auto saved = write_settings_file(store.path, store.entries);
    if (!saved) return fail(saved.error());
  }
  return result;
}

const std::uint32_t* SettingsStorePlugin::find_path(const std::string& path) const {
  for (const auto& [rid, store] : stores_) {
    if (store.path == path) return &rid;
  }
  return nullptr;
}

}  // namespace tosvik
