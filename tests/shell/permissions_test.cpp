#include <gtest/gtest.h>

#include <string_view>

#include "config/app_config.hpp"

namespace tosvik::config {
namespace {

TEST(Permissions, ThePageUsesOnlyGrantedCommands) {
  for (const char* command :
       {"event.listen", "event.unlisten", "window.set_size", "window.inner_size", "window.scale_factor", "dialog.ask",
        "shell.open", "store.load", "store.get", "store.set", "store.save"}) {
    EXPECT_TRUE(is_framework_command_granted(command)) << command;
  }
}

TEST(Permissions, EachModuleGrantsItsDefaultsAndTheNamedExtras) {
  for (const char* command : {"app.version",
                              "app.name",
                              "app.framework_version",
                              "app.identifier",
                              "app.bundle_type",
                              "app.register_listener",
                              "app.remove_listener",
                              "event.emit",
                              "event.emit_to",
                              "image.from_path",
                              "menu.set_as_help_menu_for_nsapp",
                              "path.resolve_directory",
                              "resources.close",
                              "tray.set_show_menu_on_left_click",
                              "webview.internal_toggle_devtools",
                              "window.internal_toggle_maximize",
                              "window.cursor_position",
                              "dialog.open",
                              "dialog.save",
                              "store.get_store",
                              "store.reload",
                              "store.entries"}) {
    EXPECT_TRUE(is_framework_command_granted(command)) << command;
  }
}

TEST(Permissions, SettersOtherThanSetSizeAndPlainDialogsAreRefused) {
  using namespace std::string_view_literals;
  const std::string_view refused[] = {
      "window.set_title"sv,
      "window.set_position"sv,
      "window.set_min_size"sv,
      "window.close"sv,
      "window.destroy"sv,
      "window.set_fullscreen"sv,
      "window.start_dragging"sv,
      "webview.set_webview_size"sv,
      "webview.create_webview"sv,
      "dialog.message"sv,
      "dialog.confirm"sv,
      "shell.execute"sv,
      "shell.spawn"sv,
      "fs.read_file"sv,
      "http.fetch"sv,
      "app.exit"sv,
      "store"sv,
      "store."sv,
      ".load"sv,
      "Store.load"sv,
      "store.load "sv,
      "window.set_size\0"sv,
  };
  for (const std::string_view command : refused) EXPECT_FALSE(is_framework_command_granted(command)) << command;
}

}  // namespace
}  // namespace tosvik::config
