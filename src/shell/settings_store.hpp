#pragma once
// The settings store the page keeps its settings in: JSON files, each loaded once into memory
// under a numeric handle, read and changed by key and written back as JSON indented by two
// spaces. A missing file is an empty store; a file that is not a JSON object is refused and left
// as it is.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugin.hpp"
#include "support/result.hpp"

namespace tosvik {

using OrderedJson = nlohmann::ordered_json;

// The file's object; an empty object when the file does not exist.
Result<OrderedJson> read_settings_file(const std::string& path);

// Replaces the file in one step (a new file renamed over the old), so a failed write leaves the
// previous settings intact.
Status write_settings_file(const std::string& path, const OrderedJson& entries);

class SettingsStorePlugin final : public Plugin {
 public:
  std::string_view module() const override { return "store"; }
  bool handle(CommandCall& call) override;

 private:
  struct Store {
    std::string path;
    bool auto_save = false;
    OrderedJson defaults;
    OrderedJson entries;
  };

  Answer load(const nlohmann::json& args);
  Answer get_store(const nlohmann::json& args) const;
  Answer with_store(std::string_view command, const nlohmann::json& args);
  Answer change(std::string_view command, const nlohmann::json& args, Store& store);
  const std::uint32_t* find_path(const std::string& path) const;

  std::map<std::uint32_t, Store> stores_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace tosvik
