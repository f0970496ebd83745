#pragma once
// The framework modules that need the window: native dialogs, the shell (opening links with the
// system's handler), the window's own commands and the application's identity.

#include <string_view>

#include "shell/app_context.hpp"
#include "shell/plugin.hpp"

namespace tosvik {

// `ask` as a native question with the two given button labels; the page's alert and confirm
// shown as native message boxes.
class DialogPlugin final : public Plugin {
 public:
  std::string_view module() const override { return "dialog"; }
  void attach(Window& window) override;
  bool handle(CommandCall& call) override;

 private:
  Window* window_ = nullptr;
};

// Opens web, e-mail and telephone addresses with the system's handler, for `open` and for links
// that ask for a new window; the web view never opens a second window.
class ShellPlugin final : public Plugin {
 public:
  std::string_view module() const override { return "shell"; }
  void attach(Window& window) override;
  bool handle(CommandCall& call) override;
};

// Whether the system's handler may be asked to open `url`: http, https, mailto and tel only.
bool is_openable_address(std::string_view url);

class WindowPlugin final : public Plugin {
 public:
  std::string_view module() const override { return "window"; }
  void attach(Window& window) override { window_ = &window; }
  bool handle(CommandCall& call) override;

 private:
  Window* window_ = nullptr;
};

class AppInfoPlugin final : public Plugin {
 public:
  explicit AppInfoPlugin(const AppContext& context) : context_(context) {}
  std::string_view module() const override { return "app"; }
  bool handle(CommandCall& call) override;

 private:
  const AppContext& context_;
};

}  // namespace tosvik
