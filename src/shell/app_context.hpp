#pragma once
// The application context: everything the window needs, built once per process before the
// event loop starts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/asset_table.hpp"
#include "support/result.hpp"

namespace tosvik {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH", each a decimal number without leading zeros, optionally followed by a
// pre-release ("-...") or build ("+...") part.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppContext {
  config::Identity identity;
  SemanticVersion version;
  config::WindowConfig window;
  const AssetTable* assets = nullptr;
  std::optional<std::string> dev_server_url;  // set only in a development build
  std::span<const std::uint8_t> window_icon_rgba;
};

Result<AppContext> build_app_context();

// The body of the context thread: builds the context and hands it to the joining thread.
Result<AppContext> build_app_context_thread_body();

}  // namespace tosvik
