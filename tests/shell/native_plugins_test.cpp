#include "shell/native_plugins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/call_answers.hpp"

namespace tosvik {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Serves one call with `plugin`, which must know the command; bad arguments are answered at once.
Answer refusal_of(Plugin& plugin, std::string command, json args) {
  std::optional<Answer> answer;
  CommandCall call{std::move(command), std::move(args), std::make_unique<testing::KeepingResponder>(answer)};
  EXPECT_TRUE(plugin.handle(call));
  return answer ? *answer : fail("no answer");
}

TEST(NativePlugins, RefuseTheFirstBadArgumentWithoutShowingOrOpeningAnything) {
  DialogPlugin dialogs;
  ShellPlugin shell;
  const struct {
    Plugin& plugin;
    const char* command;
    json args;
    const char* refusal;
  } cases[] = {
      {dialogs, "ask", json::object(),
       "invalid args `message` for command `dialog.ask`: command dialog.ask missing required key message"},
      {dialogs,
       "ask",
       {{"message", 1}, {"title", 2}},
       "invalid args `message` for command `dialog.ask`: invalid type: integer `1`, expected a string"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"title", 2}, {"kind", 3}},
       "invalid args `title` for command `dialog.ask`: invalid type: integer `2`, expected a string"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"title", nullptr}, {"kind", 3}, {"okLabel", 4}},
       "invalid args `kind` for command `dialog.ask`: invalid type: integer `3`, expected a string"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"okLabel", true}, {"cancelLabel", 5}},
       "invalid args `okLabel` for command `dialog.ask`: invalid type: boolean `true`, expected a string"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"cancelLabel", json::array()}},
       "invalid args `cancelLabel` for command `dialog.ask`: invalid type: sequence, expected a string"},
      // GTK takes the texts as C strings: a NUL would cut them, line breaks and tabs are text.
      {dialogs,
       "ask",
       {{"message", "a\0b"s}},
       "invalid args `message` for command `dialog.ask`: holds a NUL character at byte 1, which would cut the text there"},
      {dialogs,
       "ask",
       {{"message", "two\nlines\tand a tab"}, {"title", "Title\0"s}},
       "invalid args `title` for command `dialog.ask`: holds a NUL character at byte 5, which would cut the text there"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"kind", "\0warning"s}},
       "invalid args `kind` for command `dialog.ask`: holds a NUL character at byte 0, which would cut the text there"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"okLabel", "Yes\0"s}, {"cancelLabel", "No\0"s}},
       "invalid args `okLabel` for command `dialog.ask`: holds a NUL character at byte 3, which would cut the text there"},
      {dialogs,
       "ask",
       {{"message", "m"}, {"cancelLabel", "N\0o"s}},
       "invalid args `cancelLabel` for command `dialog.ask`: holds a NUL character at byte 1, which would cut the text there"},
      {shell, "open", json::object(),
       "invalid args `url` for command `shell.open`: command shell.open missing required key url"},
      {shell,
       "open",
       {{"url", "file:///etc/passwd"}},
       "shell.open: file:///etc/passwd is not a web, e-mail or telephone address"},
      // The system's handler would open only the part before a NUL.
      {shell,
       "open",
       {{"url", "https://example.com/a\0junk"s}},
       "invalid args `url` for command `shell.open`: holds the control character U+0000 at byte 21, which no address "
       "holds"},
      {shell,
       "open",
       {{"url", "https://example.com/\r\nHost: elsewhere"}},
       "invalid args `url` for command `shell.open`: holds the control character U+000D at byte 20, which no address "
       "holds"},
      {shell,
       "open",
       {{"url", "mailto:a@example.com\x7f"}},
       "invalid args `url` for command `shell.open`: holds the control character U+007F at byte 20, which no address "
       "holds"},
      {shell,
       "open",
       {{"url", "https://example.com/\xc3\xa9\xc2\x85"}},
       "invalid args `url` for command `shell.open`: holds the control character U+0085 at byte 22, which no address "
       "holds"},
      {shell,
       "open",
       {{"url", "file:///etc/passwd\t"}},
       "invalid args `url` for command `shell.open`: holds the control character U+0009 at byte 18, which no address "
       "holds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.plugin, c.command, c.args), fail(c.refusal)) << c.command << " " << c.args.dump();
  }
}

TEST(NativePlugins, LeaveCommandsTheyDoNotHaveUntouched) {
  DialogPlugin dialogs;
  ShellPlugin shell;
  WindowPlugin window;  // not attached to a window: it has no commands yet
  for (Plugin* plugin : {static_cast<Plugin*>(&dialogs), static_cast<Plugin*>(&shell), static_cast<Plugin*>(&window)}) {
    std::optional<Answer> answer;
    CommandCall call{"set_size", {{"width", 1}, {"height", 1}}, std::make_unique<testing::KeepingResponder>(answer)};
    EXPECT_FALSE(plugin->handle(call)) << plugin->module();
    EXPECT_NE(call.responder, nullptr) << plugin->module();
    EXPECT_FALSE(answer) << plugin->module();
  }
}

}  // namespace
}  // namespace tosvik
