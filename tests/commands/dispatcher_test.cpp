/*
 * Tests the command dispatcher through the shared test helpers. `invoke_handler` must leave a name
 * it does not serve untouched for the host, with the call's responder, arguments and app messages
 * unchanged, and the full call path answers such names as not found. Argument errors must name the
 * key the command reads, the command, and the reader's text. Three simple commands are checked
 * against values computed the same way in the test.
 */
#include "commands/dispatcher.hpp"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/recording_host.hpp"

namespace tosvik {
namespace {

using testing::call;
using testing::err;
using testing::ok;
using testing::RecordingApp;

TEST(InvokeHandler, LeavesNamesThatAreNotItsCommandsToTheHost) {
  // Each name lies close to a served name, by case, one byte, a trailing space or its length. Only
  // an exact comparison of the whole name rejects them all. The empty name and a dotted name are
  // included as well.
  const char* names[] = {
      "Open_folder",              // case matters
      "open_folde",               // 10 bytes, below the window
      "open_folder ",             // 12 bytes, not expand_paths
      "expand_path",              // 11 bytes, not open_folder
      "cancel_resizE",            // 13 bytes, neither candidate
      "check_output_conflictS",   // 22 bytes, neither candidate
      "check_output_conflicts_",  // 23 bytes, above the window
      "inspect_color_profile",    // 21 bytes, no candidate of that length
      "",
      "store.load",
  };
  for (const char* name : names) {
    auto app = std::make_shared<RecordingApp>();
    CommandCall unknown = testing::make_call(app, name, {{"path", "/"}});
    // A false return means the host still owns the call: it keeps its responder and arguments, and
    // nothing was sent to the app.
    EXPECT_FALSE(invoke_handler(unknown)) << name;
    EXPECT_NE(unknown.responder, nullptr) << name;
    EXPECT_EQ(unknown.args, nlohmann::json({{"path", "/"}})) << name;
    EXPECT_TRUE(app->messages().empty()) << name;
    // Through the full call path, every such name, the empty one included, is answered with
    // "Command <name> not found".
    EXPECT_EQ(call(name), err(fmt::format("Command {} not found", name)));
  }
}

TEST(InvokeHandler, AnswersArgumentErrorsWithKeyCommandAndReaderText) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* answer;
  };
  // The key in each message is the one the command reads, even when the caller sent another. For
  // example, `lang` still yields `locale`. Nested faults inside `req` keep the outer key and
  // append the reader's own text.
  const Case cases[] = {
      {"open_folder", nlohmann::json::object(),
       "invalid args `path` for command `open_folder`: command open_folder missing required key path"},
      {"open_folder",
       {{"path", 5}},
       "invalid args `path` for command `open_folder`: invalid type: integer `5`, expected a string"},
      {"expand_paths",
       {{"paths", "/photos"}},
       R"(invalid args `paths` for command `expand_paths`: invalid type: string "/photos", expected a sequence)"},
      {"expand_paths",
       {{"paths", {"/a.jpg", nullptr}}},
       "invalid args `paths` for command `expand_paths`: invalid type: null, expected a string"},
      {"set_menu_language",
       {{"lang", "ja"}},
       "invalid args `locale` for command `set_menu_language`: command set_menu_language missing required key locale"},
      {"set_menu_language",
       {{"locale", false}},
       "invalid args `locale` for command `set_menu_language`: invalid type: boolean `false`, expected a string"},
      {"check_output_conflicts", nlohmann::json::object(),
       "invalid args `req` for command `check_output_conflicts`: command check_output_conflicts missing required key req"},
      {"check_output_conflicts",
       {{"req", {{"files", {"/a.jpg"}}}}},
       "invalid args `req` for command `check_output_conflicts`: missing field `sizes`"},
      {"resize_images",
       {{"req", nullptr}},
       "invalid args `req` for command `resize_images`: invalid type: null, expected struct ResizeRequest"},
      {"resize_images", nlohmann::json::object(),
       "invalid args `req` for command `resize_images`: command resize_images missing required key req"},
      {"inspect_color_profiles",
       {{"files", {1}}},
       "invalid args `files` for command `inspect_color_profiles`: invalid type: integer `1`, expected a string"},
      {"inspect_color_profiles", nlohmann::json::object(),
       "invalid args `files` for command `inspect_color_profiles`: command inspect_color_profiles missing required key files"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), err(c.answer)) << c.command << " " << c.args;
}

TEST(InvokeHandler, SetMenuLanguageAcceptsAnyTextAndKeepsNothing) {
  // A repeated value and the empty string are answered null all the same.
  for (const char* locale : {"ja", "", "en", "ja"}) {
    EXPECT_EQ(call("set_menu_language", {{"locale", locale}}), ok("null")) << locale;
  }
}

TEST(InvokeHandler, GetSystemInfoReportsTheProcessorCount) {
  // The expected count comes from the same `sysconf` query in this process.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(call("get_system_info"), ok(fmt::format(R"({{"cpu_cores":{}}})", online)));
}

TEST(InvokeHandler, GetSettingsPathIsBesideTheExecutable) {
  // `/proc/self/exe` resolves to the running test binary, and settings.json is expected in its
  // folder.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Arguments are not looked at: the application handle is the only one and comes with the call.
  EXPECT_EQ(call("get_settings_path", {{"app", 1}}), ok(nlohmann::json((folder / "settings.json").string()).dump()));
}

}  // namespace
}  // namespace tosvik
