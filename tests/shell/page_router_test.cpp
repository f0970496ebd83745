#include "shell/page_router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/page_message.hpp"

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
  bool handle(CommandCall& call) override {
    if (std::ranges::find(commands_, call.name) == commands_.end()) return false;
    answer_call(std::move(call.responder), json({{"served", call.name}, {"args", call.args}}).dump());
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
        router_(
            {&store_, &window_},
            [this](CommandCall& call) {
              if (call.name != "get_settings_path") return false;
              handled_.push_back(call.name + " " + call.args.dump());
              answer_call(std::move(call.responder), R"("/opt/tosvik/settings.json")");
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
      {R"({"id": 11})", "malformed call: `cmd` must be a string"},
      {R"({"id": 11, "cmd": 5})", "malformed call: `cmd` must be a string"},
      {R"({"id": 11, "cmd": "get_settings_path", "args": [1]})", "malformed call: `args` must be an object"},
  };
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(answer_to(message), json({{"id", 11}, {"err", text}}));
  }
  EXPECT_TRUE(handled_.empty());
}

// A call whose paths are `levels` arrays deep in all.
std::string call_nested(std::size_t levels) {
  return R"({"id": 1, "cmd": "expand_paths", "args": {"paths": )" + std::string(levels - 2, '[') +
         std::string(levels - 2, ']') + "}}";
}

// A call whose paths are `count` empty objects.
std::string call_of_empty_objects(std::size_t count) {
  std::string objects = "{}";
  for (std::size_t i = 1; i < count; ++i) objects += ",{}";
  return R"({"id": 1, "cmd": "expand_paths", "args": {"paths": [)" + objects + "]}}";
}

TEST_F(PageRouterTest, MessagesWithoutAnIdAreAnsweredWithANullId) {
  const std::pair<std::string, const char*> cases[] = {
      // The window's calls are read as the driver's lines: a message nested too deep, or of
      // too many values for its length, is refused before it is built.
      {call_nested(65), "malformed call: nested deeper than 64 levels"},
      {call_of_empty_objects(2000), "malformed call: more than 1780 values in 6054 bytes"},
      {"", "malformed call: not JSON"},
      {"not json", "malformed call: not JSON"},
      // A NUL byte outside a string is no JSON, whatever stands before it.
      {std::string(R"({"id": 2, "cmd": "get_settings_path"})") + '\0' + R"({"id": 3, "cmd": "get_settings_path"})",
       "malformed call: not JSON"},
      {"[1,2]", "malformed call: no numeric `id`"},
      {R"({"cmd": "get_settings_path"})", "malformed call: no numeric `id`"},
      {R"({"id": "1", "cmd": "x"})", "malformed call: no numeric `id`"},
      {R"({"id": 1.5, "cmd": "x"})", "malformed call: no numeric `id`"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(answer_to(message), json({{"id", nullptr}, {"err", text}}));
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(answer_to(R"({"id": 12, "cmd": "get_settings_path"})")["ok"], "/opt/tosvik/settings.json");
}

TEST(PageMessage, EventsAndDeliveryScriptCarryAnyText) {
  const std::string event = event_message("resize://progress", R"({"done":1})");
  EXPECT_EQ(event, R"({"event":"resize://progress","payload":{"done":1}})");
  const std::string tricky = answer_err_message(1, "quote \" backslash \\ line\n</script> \u2028 写真");
  EXPECT_EQ(json::parse(tricky)["err"], "quote \" backslash \\ line\n</script> \u2028 写真");
  const std::string script = script_delivering(tricky, {"tosvik://localhost"});
  const std::string call = "window.__tosvikHost.onmessage(";
  const auto start = script.rfind(call);
  ASSERT_NE(start, std::string::npos);
  ASSERT_TRUE(script.ends_with(");"));
  const std::string literal = script.substr(start + call.size(), script.size() - start - call.size() - 2);
  EXPECT_EQ(json::parse(literal).get<std::string>(), tricky);
}

TEST(PageOrigins, AnAddressIsOursOnlyWhenItsOriginIs) {
  const OwnOrigins own = {"tosvik://localhost", "http://localhost:1420"};
  const std::pair<const char*, bool> cases[] = {
      {"tosvik://localhost/index.html", true},
      {"tosvik://localhost/", true},
      {"http://localhost:1420", true},
      {"http://localhost:1420/src/main.tsx?t=1", true},
      {"tosvik://localhost.example/index.html", false},
      {"tosvik://other/index.html", false},
      {"http://localhost:14200/", false},
      {"http://localhost/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1:1420/", false},
      {"http://localhost:1420@example.com/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///tmp/index.html", false},
      {"", false},
      {"not an address", false},
  };
  for (const auto& [url, ours] : cases) EXPECT_EQ(is_own_page_address(url, own), ours) << url;
}

TEST(PageOrigins, OriginsAreSpelledAsThePageLocationSpellsThem) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://localhost:1420", "http://localhost:1420"},      {"http://localhost:80/x", "http://localhost"},
      {"https://example.com:443/", "https://example.com"},     {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"tosvik://localhost/index.html", "tosvik://localhost"}, {"about:blank", std::nullopt},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(PageOrigins, NavigationsWithoutAnAnswerToCheckAreRefusedBeforeTheyStart) {
  const OwnOrigins own = {"tosvik://localhost", "http://localhost:1420"};
  const struct {
    const char* url;
    bool redirect;
    bool refused;
  } cases[] = {
      {"about:blank", false, true},
      {"about:blank#top", false, true},
      {"about:blank?x=1", false, true},
      {"ABOUT:blank", false, true},
      {"tosvik://localhost/index.html", true, true},
      {"http://localhost:1420/", true, true},
      {"about:blank", true, true},
      {"about:srcdoc", false, false},
      {"tosvik://localhost/index.html", false, false},
      {"http://127.0.0.1:8080/top.html", false, false},
      {"http://127.0.0.1:8080/elsewhere.html", true, false},
      {"data:text/html,<p>x</p>", false, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bypasses_answer_check(c.url, c.redirect, own), c.refused) << c.url << " " << c.redirect;
}

TEST(PageOrigins, OnlyMessagesThatCarryTheSecretAreCalls) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(call_from_host_port(secret + R"({"id":1})", secret), R"({"id":1})");
  EXPECT_EQ(call_from_host_port(secret, secret), "");
  const std::string refused[] = {R"({"id":1})", "", secret.substr(1) + R"({"id":1})",
                                 "0123456789abcdef"
                                 R"({"id":1})"};
  for (const auto& posted : refused) EXPECT_EQ(call_from_host_port(posted, secret), std::nullopt) << posted;
  EXPECT_EQ(call_from_host_port(R"({"id":1})", ""), std::nullopt);
}

}  // namespace
}  // namespace tosvik
