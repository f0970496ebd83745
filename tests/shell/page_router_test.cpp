#include "shell/page_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_message.hpp"

namespace tosvik {
namespace {

using nlohmann::json;

class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// A plugin for one module that answers each command with its name and arguments.
class EchoPlugin final : public Plugin {
 public:
  explicit EchoPlugin(std::string module, std::vector<std::string> commands)
      : module_(std::move(module)), commands_(std::move(commands)) {}
  std::string_view module() const override { return module_; }
  bool handle(std::string_view command, const json& args, AnswerFn& answer) override {
    if (std::ranges::find(commands_, command) == commands_.end()) return false;
    answer(Answer::value(json({{"served", std::string(command)}, {"args", args}}).dump()));
    return true;
  }

 private:
  std::string module_;
  std::vector<std::string> commands_;
};

class PageRouterTest : public ::testing::Test {
 protected:
  PageRouterTest()
      : store_("store", {"load", "get"}),
        window_("window", {"set_size", "set_title"}),
        router_({&store_, &window_},
                [this](CommandCall& call) {
                  if (call.name != "get_settings_path") return false;
                  handled_.push_back(call.name + " " + call.args.dump());
                  call.responder->resolve(R"("/opt/tosvik/settings.json")");
                  return true;
                },
                std::make_shared<RecordingApp>(), [this](std::string message) { sent_.push_back(std::move(message)); }) {}

  // The one message the page got for `message`.
  json answer_to(std::string_view message) {
    sent_.clear();
    router_.receive(message);
    EXPECT_EQ(sent_.size(), 1u) << message;
    return sent_.empty() ? json() : json::parse(sent_.back());
  }

  EchoPlugin store_;
  EchoPlugin window_;
  std::vector<std::string> handled_;
  std::vector<std::string> sent_;
  PageRouter router_;
};

TEST_F(PageRouterTest, OwnCommandsGoToTheCommandHandlerWithoutAGrant) {
  EXPECT_EQ(answer_to(R"({"id": 3, "cmd": "get_settings_path", "args": {}})"),
            json({{"id", 3}, {"ok", "/opt/tosvik/settings.json"}}));
  EXPECT_EQ(handled_, std::vector<std::string>{"get_settings_path {}"});
  EXPECT_EQ(answer_to(R"({"id": 4, "cmd": "get_settings_path"})")["ok"], "/opt/tosvik/settings.json");
}

TEST_F(PageRouterTest, NamesNoOneServesAreNotFound) {
  EXPECT_EQ(answer_to(R"({"id": 5, "cmd": "Open_folder", "args": {}})"),
            json({{"id", 5}, {"err", "Command Open_folder not found"}}));
}

TEST_F(PageRouterTest, GrantedFrameworkCommandsReachTheirPlugin) {
  EXPECT_EQ(answer_to(R"({"id": 6, "cmd": "store.load", "args": {"path": "/x"}})"),
            json({{"id", 6}, {"ok", {{"served", "load"}, {"args", {{"path", "/x"}}}}}}));
  EXPECT_EQ(answer_to(R"({"id": 7, "cmd": "window.set_size", "args": {"width": 760, "height": 900}})")["ok"]["served"],
            "set_size");
}

TEST_F(PageRouterTest, FrameworkCommandsOutsideTheGrantsAreRefusedBeforeAnyPlugin) {
  const std::pair<const char*, const char*> cases[] = {
      {"window.set_title", "framework command window.set_title is not allowed"},
      {"dialog.message", "framework command dialog.message is not allowed"},
      {"dialog.confirm", "framework command dialog.confirm is not allowed"},
      {"store.frobnicate", "framework command store.frobnicate is not allowed"},
      {"fs.read_file", "framework command fs.read_file is not allowed"},
      {".", "framework command . is not allowed"},
  };
  for (const auto& [command, message] : cases) {
    EXPECT_EQ(answer_to(json({{"id", 8}, {"cmd", command}, {"args", json::object()}}).dump()),
              json({{"id", 8}, {"err", message}}));
  }
}

TEST_F(PageRouterTest, GrantedCommandsWithoutAnImplementationAreNotAvailable) {
  EXPECT_EQ(answer_to(R"({"id": 9, "cmd": "store.keys", "args": {}})"),
            json({{"id", 9}, {"err", "framework command store.keys is not available"}}));
  EXPECT_EQ(answer_to(R"({"id": 10, "cmd": "tray.new", "args": {}})"),
            json({{"id", 10}, {"err", "framework command tray.new is not available"}}));
}

TEST_F(PageRouterTest, MalformedMessagesWithAnIdAreAnsweredAndChangeNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": 11})", "malformed message from the page: `cmd` must be a string"},
      {R"({"id": 11, "cmd": 5})", "malformed message from the page: `cmd` must be a string"},
      {R"({"id": 11, "cmd": "get_settings_path", "args": [1]})",
       "malformed message from the page: `args` must be an object"},
  };
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(answer_to(message), json({{"id", 11}, {"err", text}}));
  }
  EXPECT_TRUE(handled_.empty());
}

TEST_F(PageRouterTest, MessagesWithoutAnIdCannotBeAnsweredAndAreDropped) {
  for (const char* message : {"", "not json", "[1,2]", R"({"cmd": "get_settings_path"})", R"({"id": "1", "cmd": "x"})",
                              R"({"id": 1.5, "cmd": "x"})"}) {
    sent_.clear();
    router_.receive(message);
    EXPECT_TRUE(sent_.empty()) << message;
  }
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(answer_to(R"({"id": 12, "cmd": "get_settings_path"})")["ok"], "/opt/tosvik/settings.json");
}

TEST(PageMessage, EventsAndDeliveryScriptCarryAnyText) {
  const std::string event = event_message("resize://progress", R"({"done":1})");
  EXPECT_EQ(event, R"({"event":"resize://progress","payload":{"done":1}})");
  const std::string tricky = answer_err_message(1, "quote \" backslash \\ line\n</script> \u2028 写真");
  EXPECT_EQ(json::parse(tricky)["err"], "quote \" backslash \\ line\n</script> \u2028 写真");
  const std::string script = script_delivering(tricky);
  const std::string prefix = "window.__tosvikHost&&window.__tosvikHost.onmessage&&window.__tosvikHost.onmessage(";
  ASSERT_TRUE(script.starts_with(prefix));
  ASSERT_TRUE(script.ends_with(");"));
  const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(json::parse(literal).get<std::string>(), tricky);
}

}  // namespace
}  // namespace tosvik
