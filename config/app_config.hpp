#pragma once
// The application's compiled-in configuration: identity, the one window, the development
// server address and the page's grants for the framework's own commands. Plain data; the shell
// turns it into the application context. The version and the server's port come from
// config/project.json.

#include <cstdint>
#include <span>
#include <string_view>

#include "config/project.hpp"

namespace tosvik::config {

struct Identity {
  std::string_view product_name = "Tosvik";
  std::string_view version = project_version;
  std::string_view identifier = "com.kelmo.app";
  std::string_view package_name = "Tosvik";
  std::string_view package_authors = "Velmar";
  std::string_view package_description = "Batch image resizer";
  std::string_view executable_name = "tosvik";
};

// Sizes in logical pixels. No position and no maximum: the system places the window.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Tosvik";
  double width = 760;
  double height = 820;
  double min_width = 680;
  double min_height = 620;
};

inline constexpr Identity identity{};
inline constexpr WindowConfig main_window{};

// Whether the page may call the framework command `command`, written "<module>.<command>".
bool is_framework_command_granted(std::string_view command);

// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr int window_icon_size = 32;
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace tosvik::config
