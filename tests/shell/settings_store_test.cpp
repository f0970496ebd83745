#include "shell/settings_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/call_text_reader.hpp"
#include "common/call_answers.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string fresh_path(const std::string& name) {
  const std::string path = testing::temp_dir() + "/" + name;
  fs::remove(path);
  return path;
}

// Serves one call of a command the store has and returns its answer.
Answer call_on(SettingsStorePlugin& store, std::string_view command, const json& args) {
  std::optional<Answer> answer;
  CommandCall call{std::string(command), args, std::make_unique<testing::KeepingResponder>(answer)};
  EXPECT_TRUE(store.handle(call)) << command;
  return answer ? *answer : fail("no answer");
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  Answer call(std::string_view command, const json& args) { return call_on(store_, command, args); }

  std::uint32_t load(const std::string& path, const json& extra = json::object()) {
    json args = {{"path", path}};
    args.update(extra);
    const Answer answer = call("load", args);
    EXPECT_TRUE(answer) << testing::answer_text(answer);
    return answer ? json::parse(*answer).get<std::uint32_t>() : 0;
  }

  json value(std::string_view command, const json& args) {
    const Answer answer = call(command, args);
    EXPECT_TRUE(answer) << command << ": " << testing::answer_text(answer);
    return answer ? json::parse(*answer) : json();
  }

  SettingsStorePlugin store_;
};

TEST_F(SettingsStoreTest, MissingFileIsAnEmptyStoreAndIsNotCreated) {
  const std::string path = fresh_path("missing.json");
  const auto rid = load(path);
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "language"}}), json({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(value("length", {{"rid", rid}}), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsStoreTest, SavedFileIsIndentedByTwoSpacesAndReadsBack) {
  const std::string path = fresh_path("saved.json");
  const auto rid = load(path);
  EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "outputFormat"}, {"value", "webp"}}).has_value());
  EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "sizes"}, {"value", {1920, 800}}}).has_value());
  EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "名前"}, {"value", {{"a", true}}}}).has_value());
  EXPECT_TRUE(value("save", {{"rid", rid}}).is_null());
  EXPECT_EQ(read_file(path),
            "{\n  \"outputFormat\": \"webp\",\n  \"sizes\": [\n    1920,\n    800\n  ],\n"
            "  \"名前\": {\n    \"a\": true\n  }\n}");

  SettingsStorePlugin other;
  const Answer loaded = call_on(other, "load", {{"path", path}});
  ASSERT_TRUE(loaded) << testing::answer_text(loaded);
  const Answer got = call_on(other, "get", {{"rid", json::parse(*loaded)}, {"key", "sizes"}});
  EXPECT_EQ(json::parse(testing::answer_text(got)), json({{"exists", true}, {"value", {1920, 800}}}));
}

TEST_F(SettingsStoreTest, FileThatIsNotAJsonObjectIsRefusedAndKeptAsItIs) {
  const struct {
    const char* name;
    const char* text;
    const char* reason;
  } cases[] = {
      {"truncated.json", "{\"outputFormat\": \"we", "is not valid JSON"},
      {"garbage.json", "\x89PNG\r\n", "is not valid JSON"},
      {"empty.json", "", "is not valid JSON"},
      {"array.json", "[1, 2]", "does not hold a JSON object"},
      {"number.json", "42", "does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    const std::string path = fresh_path(c.name);
    write_file(path, c.text);
    const Answer answer = call("load", {{"path", path}});
    EXPECT_FALSE(answer) << c.name;
    EXPECT_EQ(testing::answer_text(answer), "settings file " + path + ": " + c.reason);
    EXPECT_EQ(read_file(path), c.text) << c.name;
  }
}

TEST_F(SettingsStoreTest, UnreadableLocationIsAClearError) {
  const std::string folder = testing::temp_dir() + "/a-folder.json";
  fs::create_directories(folder);
  const Answer answer = call("load", {{"path", folder}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("settings file " + folder + ": ")) << answer.error().message;
  EXPECT_TRUE(answer.error().message.ends_with("(os error 21)")) << answer.error().message;
}

TEST_F(SettingsStoreTest, PathsThatAreNoRegularFileAreRefusedAtOnce) {
  // A pipe would hold the window until something writes to it; a NUL byte would let the
  // system see another path.
  testing::HangGuard guard;
  const std::string existing = fresh_path("existing.json");
  write_file(existing, R"({"language": "en"})");
  const std::string pipe = fresh_path("pipe.json");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {pipe, "No such device or address (os error 6)"},
      {existing + '\0' + ".other", "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("load", {{"path", c.path}});
    EXPECT_FALSE(answer) << c.reason;
    EXPECT_EQ(testing::answer_text(answer), "settings file " + c.path + ": " + c.reason);
  }
}

TEST_F(SettingsStoreTest, SavingKeepsTheModeOfTheFileOrGivesANewOneTheUsualMode) {
  const mode_t previous_umask = umask(022);
  const std::string created = fresh_path("mode-new.json");
  const std::string kept = fresh_path("mode-kept.json");
  write_file(kept, "{}");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  for (const std::string& path : {created, kept}) {
    const auto rid = load(path);
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}).has_value());
    EXPECT_TRUE(value("save", {{"rid", rid}}).is_null());
  }
  umask(previous_umask);
  struct stat info {};
  ASSERT_EQ(stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(json::parse(read_file(kept)), json({{"theme", "dark"}}));
}

TEST_F(SettingsStoreTest, DefaultsFillWhatTheFileLacksAndResetRestoresThem) {
  const std::string path = fresh_path("defaults.json");
  write_file(path, R"({"language": "en"})");
  const auto rid = load(path, {{"defaults", {{"language", "ja"}, {"quality", 85}}}});
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "language"}})["value"], "en");
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "quality"}})["value"], 85);
  EXPECT_EQ(value("keys", {{"rid", rid}}), json({"language", "quality"}));
  EXPECT_EQ(value("values", {{"rid", rid}}), json({"en", 85}));
  EXPECT_EQ(value("entries", {{"rid", rid}}),
            json::array({json::array({"language", "en"}), json::array({"quality", 85})}));
  EXPECT_TRUE(call("reset", {{"rid", rid}}).has_value());
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "language"}})["value"], "ja");
  EXPECT_TRUE(call("clear", {{"rid", rid}}).has_value());
  EXPECT_EQ(value("length", {{"rid", rid}}), 0);
  EXPECT_EQ(read_file(path), R"({"language": "en"})");  // nothing written without save
}

TEST_F(SettingsStoreTest, HasDeleteReloadAndGetStore) {
  const std::string path = fresh_path("keys.json");
  write_file(path, R"({"a": 1, "b": 2})");
  const auto rid = load(path);
  EXPECT_EQ(load(path), rid);  // one store per file
  EXPECT_EQ(value("get_store", {{"path", path}}), rid);
  EXPECT_TRUE(value("get_store", {{"path", path + ".other"}}).is_null());
  EXPECT_EQ(value("has", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(value("delete", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(value("delete", {{"rid", rid}, {"key", "a"}}), false);
  EXPECT_EQ(value("has", {{"rid", rid}, {"key", "a"}}), false);
  EXPECT_TRUE(call("reload", {{"rid", rid}}).has_value());
  EXPECT_EQ(value("has", {{"rid", rid}, {"key", "a"}}), true);

  write_file(path, "not json");
  EXPECT_FALSE(call("reload", {{"rid", rid}}).has_value());
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "b"}})["value"], 2);  // memory kept
}

TEST_F(SettingsStoreTest, AutoSaveWritesEachChange) {
  const std::string path = fresh_path("auto.json");
  const auto rid = load(path, {{"autoSave", true}});
  EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}}).has_value());
  EXPECT_EQ(json::parse(read_file(path)), json({{"theme", "dark"}}));
  EXPECT_TRUE(call("delete", {{"rid", rid}, {"key", "theme"}}).has_value());
  EXPECT_EQ(json::parse(read_file(path)), json::object());
}

TEST_F(SettingsStoreTest, FailedSaveLeavesThePreviousFile) {
  const std::string folder = testing::temp_dir() + "/locked";
  fs::create_directories(folder);
  const std::string path = folder + "/settings.json";
  write_file(path, R"({"keep": true})");
  const auto rid = load(path);
  EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "keep"}, {"value", false}}).has_value());
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  chmod(testing::temp_dir().c_str(), 0755);
  const int status = testing::exit_status_as_unprivileged_user([&] {
    return call("save", {{"rid", rid}}).has_value() ? 1 : 0;
  });
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(status, 0) << "1: the save did not fail";
  EXPECT_EQ(read_file(path), R"({"keep": true})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The page's call reader keeps a number that no 64-bit type or double holds as written, which
// the store could neither keep nor write back so: a call that gives one is refused, and nothing
// changes, in memory or in the file.
TEST_F(SettingsStoreTest, NumbersThatNoSixtyFourBitTypeOrDoubleHoldsAreRefused) {
  const std::string path = fresh_path("wide.json");
  write_file(path, R"({"theme": "dark"})");
  const auto rid = load(path, {{"autoSave", true}});
  const struct {
    const char* value;
    const char* number;
  } cases[] = {
      {"100000000000000000000", "integer `100000000000000000000`"},
      {"-18446744073709551616", "integer `-18446744073709551616`"},
      {"1e400", "floating point `1e400`"},
      {"[1920, 2e-400]", "floating point `2e-400`"},
      {R"({"a": {"b": [1, 99999999999999999999999]}})", "integer `99999999999999999999999`"},
  };
  for (const auto& c : cases) {
    const auto args = parse_command_json(fmt::format(R"({{"rid": {}, "key": "theme", "value": {}}})", rid, c.value));
    ASSERT_TRUE(args) << c.value;
    EXPECT_EQ(testing::answer_text(call("set", *args)),
              fmt::format("invalid args `value` for command `store.set`: invalid value: {}, expected a number that "
                          "fits 64 bits or a double",
                          c.number));
  }
  EXPECT_EQ(value("get", {{"rid", rid}, {"key", "theme"}})["value"], "dark");
  EXPECT_EQ(read_file(path), R"({"theme": "dark"})");

  const auto load_args = parse_command_json(fmt::format(R"({{"path": {}, "defaults": {{"sizes": [1e400]}}}})",
                                                        json(fresh_path("wide-defaults.json")).dump()));
  ASSERT_TRUE(load_args);
  EXPECT_EQ(testing::answer_text(call("load", *load_args)),
            "invalid args `defaults` for command `store.load`: invalid value: floating point `1e400`, expected a "
            "number that fits 64 bits or a double");

  // Numbers at the ends of those ranges are kept and written as they read.
  const std::string within = "[18446744073709551615, -9223372036854775808, 1e300, 5e-324]";
  const auto args = parse_command_json(fmt::format(R"({{"rid": {}, "key": "sizes", "value": {}}})", rid, within));
  ASSERT_TRUE(args);
  EXPECT_TRUE(call("set", *args).has_value());
  EXPECT_EQ(json::parse(read_file(path)), json({{"theme", "dark"}, {"sizes", json::parse(within)}}));
}

TEST_F(SettingsStoreTest, BadArgumentsAreRefused) {
  const std::string path = fresh_path("args.json");
  const auto rid = load(path);
  const struct {
    const char* command;
    json args;
    const char* message;
  } cases[] = {
      {"load", json::object(),
       "invalid args `path` for command `store.load`: command store.load missing required key path"},
      {"load", {{"path", 7}}, "invalid args `path` for command `store.load`: "},
      {"get", {{"key", "a"}}, "invalid args `rid` for command `store.get`: "},
      {"get", {{"rid", 999}, {"key", "a"}}, "settings store 999 is not loaded"},
      {"get", {{"rid", rid}}, "invalid args `key` for command `store.get`: "},
      {"set", {{"rid", rid}, {"key", "a"}}, "invalid args `value` for command `store.set`: "},
      {"set", {{"rid", rid}, {"key", 1}, {"value", 1}}, "invalid args `key` for command `store.set`: "},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_TRUE(testing::answer_text(answer).starts_with(c.message)) << testing::answer_text(answer);
  }
  EXPECT_EQ(value("length", {{"rid", rid}}), 0);
  std::optional<Answer> unused;
  CommandCall unknown{"frobnicate", {{"rid", rid}}, std::make_unique<testing::KeepingResponder>(unused)};
  EXPECT_FALSE(store_.handle(unknown));
  EXPECT_NE(unknown.responder, nullptr);
  EXPECT_FALSE(unused) << "answered an unknown command";
}

}  // namespace
}  // namespace tosvik
