#include "shell/native_plugins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/call_answers.hpp"

namespace tosvik {
namespace {

using nlohmann::json;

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
      {shell, "open", json::object(),
       "invalid args `url` for command `shell.open`: command shell.open missing required key url"},
      {shell,
       "open",
       {{"url", "file:///etc/passwd"}},
       "shell.open: file:///etc/passwd is not a web, e-mail or telephone address"},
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
