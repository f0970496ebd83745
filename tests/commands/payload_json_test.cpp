/*
 * Tests the JSON writers. write_json_string must quote a text and escape only quotes, backslashes
 * and control characters below 0x20. It passes DEL and well-formed multibyte UTF-8 through
 * unchanged and replaces ill-formed bytes with U+FFFD. Each record writer must append one compact
 * object to the caller's buffer, with keys in declaration order and integers written in full.
 * Every output is also handed to nlohmann::json, so the expected texts are checked to be valid
 * JSON as well as matched byte for byte.
 */
#include "commands/payload_json.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tosvik {
namespace {

using namespace std::string_literals;

// Starts from an empty buffer, so the returned text is exactly what write_json appended for this
// one record.
template <class Record>
std::string written(const Record& record) {
  std::string out;
  write_json(out, record);
  return out;
}

TEST(JsonStringWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  // Each pair is an input text and the exact JSON it must become. The NUL case uses the s suffix
  // so the embedded zero byte stays part of the std::string instead of ending it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\photos\a.jpg)", R"("C:\\photos\\a.jpg")"},
      {"/a/b", R"("/a/b")"},
      {"line\nfeed\ttab\rreturn\bback\fform", R"("line\nfeed\ttab\rreturn\bback\fform")"},
      {"nul\0one\x01unit\x1f"s, R"("nul\u0000one\u0001unit\u001f")"},
      {"space and delete\x7f", "\"space and delete\x7f\""},
      {"写真_Ä_😀", "\"写真_Ä_😀\""},
      {"bad\xFF"
       "byte",
       "\"bad\xEF\xBF\xBD"
       "byte\""},  // ill-formed UTF-8 becomes U+FFFD
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(json);
    std::string out;
    write_json_string(out, text);
    EXPECT_EQ(out, json);
    auto parsed = nlohmann::json::parse(out);
    // A text holding 0xFF cannot round-trip, because the writer replaced that byte with U+FFFD.
    // For every other case the parsed string must equal the input, which checks that each escape
    // means what it should.
    if (text.find('\xFF') == std::string::npos) {
      EXPECT_EQ(parsed.get<std::string>(), text);
    }
  }
}

TEST(RecordWriters, WriteCompactObjectsWithKeysInDeclarationOrder) {
  // Maximum values show that integers are written as full unsigned decimals, e.g. 4294967295 and
  // 18446744073709551615, with no sign, exponent or truncation.
  constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  CompletePayload with_errors{true, 7, 2, {{"/a/x.png", "壊れています"}, {"/a/\"q\".jpg", "bad"}}, 1234, 1};
  const std::pair<std::string, std::string> cases[] = {
      {written(ProgressPayload{3, 10, R"(C:\写真\IMG_0001.JPG)"}),
       R"({"done":3,"total":10,"current_file":"C:\\写真\\IMG_0001.JPG"})"},
      {written(ProgressPayload{u32_max, u32_max, ""}), R"({"done":4294967295,"total":4294967295,"current_file":""})"},
      {written(CompletePayload{}),
       R"({"cancelled":false,"done":0,"skipped":0,"errors":[],"elapsed_ms":0,"adobe_rgb_count":0})"},
      {written(with_errors),
       R"({"cancelled":true,"done":7,"skipped":2,"errors":[{"file":"/a/x.png","reason":"壊れています"},)"
       R"({"file":"/a/\"q\".jpg","reason":"bad"}],"elapsed_ms":1234,"adobe_rgb_count":1})"},
      {written(CompletePayload{false, 0, 0, {}, u64_max, 0}),
       R"({"cancelled":false,"done":0,"skipped":0,"errors":[],"elapsed_ms":18446744073709551615,"adobe_rgb_count":0})"},
      {written(ErrorEntry{"f", "r"}), R"({"file":"f","reason":"r"})"},
      {written(ExpandResult{{"/a.jpg", "/b.heic"}, 1}), R"({"files":["/a.jpg","/b.heic"],"heic_count":1})"},
      {written(ExpandResult{}), R"({"files":[],"heic_count":0})"},
      {written(ConflictReport{u64_max, {"/a/JPEG_800px/x.jpg"}}),
       R"({"count":18446744073709551615,"examples":["/a/JPEG_800px/x.jpg"]})"},
      {written(SystemInfo{16}), R"({"cpu_cores":16})"},
      {written(ColorProfileReport{{"/c.jpg"}, {}, {"/i.png", "/j.png"}}),
       R"({"cmyk_files":["/c.jpg"],"untagged_rgb_files":[],"invalid_profile_files":["/i.png","/j.png"]})"},
  };
  for (const auto& [out, json] : cases) {
    EXPECT_EQ(out, json);
    // accept() checks that the text is valid JSON on its own, in addition to the exact match
    // above.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(RecordWriters, AppendToTheBuffer) {
  // A buffer that already holds text shows that write_json appends after existing content rather
  // than replacing it.
  std::string out = "[";
  write_json(out, SystemInfo{2});
  out += ',';
  write_json(out, SystemInfo{4});
  out += ']';
  EXPECT_EQ(out, R"([{"cpu_cores":2},{"cpu_cores":4}])");
}

}  // namespace
}  // namespace tosvik
