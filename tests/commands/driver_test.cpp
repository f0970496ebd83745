#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <nlohmann/json.hpp>

#include "codecs/image_decoder.hpp"
#include "commands/driver_process.hpp"
#include "common/conversion_request.hpp"
#include "common/image_fixtures.hpp"
#include "common/output_checks.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::DriverProcess;
using testing::write_file;

// The "driver-" prefix keeps these folders apart from those of other suites.
std::string fresh_folder(const std::string& name) { return testing::fresh_folder("driver-" + name); }

// `avif_opts` becomes a one-element array holding the speed. Tests that need a job to last pass a
// low speed, 1 or 0, with AVIF output.
json request(const std::vector<std::string>& files, std::vector<std::uint32_t> sizes, const char* format,
             int avif_speed = 8) {
  json req = testing::conversion_request(files, sizes, format);
  req["avif_opts"] = {avif_speed};
  return req;
}

json call(int id, const char* cmd, json args) { return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; }

// Reads the whole file, such as the driver's standard-error log, in one string.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of one job: its progress events, its completion and its answer, which come in that
// order; answers to other calls may come in between.
struct JobLines {
  std::vector<json> progress;
  json complete;
  json answer;
  bool in_order = true;
};

// Event lines are not filtered by job, so the caller passes lines in which only this job emits
// events. For progress, complete, answer, `in_order` stays true. An answer before the completion,
// or an event after it, makes it false.
JobLines job_lines(const std::vector<json>& lines, int id) {
  JobLines job;
  for (const json& line : lines) {
    // `value` with a default gives "" for answer lines, which have no `event`, instead of
    // throwing.
    if (line.value("event", "") == "resize://progress") {
      job.in_order = job.in_order && job.complete.is_null();
      job.progress.push_back(line["payload"]);
    } else if (line.value("event", "") == "resize://complete") {
      job.in_order = job.in_order && job.complete.is_null();
      job.complete = line["payload"];
    } else if (line.contains("id") && line["id"] == id) {
      job.in_order = job.in_order && !job.complete.is_null();
      job.answer = line;
    }
  }
  return job;
}

TEST(Driver, ServesAConversionFromDropToFolder) {
  const std::string dir = fresh_folder("run");
  // Only the three top-level JPEGs are expected back from `expand_paths`. notes.txt and sub/d.jpg
  // are both left out.
  const std::string a = write_file(dir + "/a.jpg", testing::encode_jpeg(64, 48));
  const std::string b = write_file(dir + "/b.jpg", testing::encode_jpeg(48, 64));
  const std::string cmyk = write_file(dir + "/c.jpg", testing::encode_jpeg(16, 16, testing::JpegKind::cmyk));
  write_file(dir + "/notes.txt", {});
  fs::create_directories(dir + "/sub");
  write_file(dir + "/sub/d.jpg", testing::encode_jpeg(8, 8));
  // Enough files that the workers are still taking them when the cancel arrives after the
  // first output: with 12, eight workers sometimes had taken every file by then.
  constexpr int kLongRunFiles = 48;
  std::vector<std::string> long_run;
  const std::string long_dir = fresh_folder("long-run");
  for (int i = 0; i < kLongRunFiles; ++i) {
    long_run.push_back(write_file(fmt::format("{}/{:02}.jpg", long_dir, i), testing::encode_jpeg(96, 72)));
  }

  const std::string log = testing::temp_dir() + "/driver-run.log";
  DriverProcess driver(log);
  driver.send(call(1, "expand_paths", {{"paths", {dir}}}));
  // The answer lists the files in the order a, b, c, with `heic_count` 0.
  EXPECT_EQ(driver.next(),
            json::parse(fmt::format(R"({{"id":1,"ok":{{"files":["{}","{}","{}"],"heic_count":0}}}})", a, b, cmyk)));

  driver.send(call(2, "inspect_color_profiles", {{"files", {a, b, cmyk}}}));
  // The exact line is compared with an `ordered_json` dump, so key order and compact spacing are
  // checked as well as content.
  EXPECT_EQ(
      driver.next_line(),
      ordered_json(
          {{"id", 2},
           {"ok", {{"cmyk_files", {cmyk}}, {"untagged_rgb_files", {a, b}}, {"invalid_profile_files", json::array()}}}})
          .dump());

  // Two files at two sizes make four outputs, hence `total` and `done` of 4.
  const json small = request({a, b}, {16, 32}, "jpeg");
  driver.send(call(3, "check_output_conflicts", {{"req", small}}));
  // No output exists yet, so nothing conflicts.
  EXPECT_EQ(driver.next_line(), R"({"id":3,"ok":{"count":0,"examples":[]}})");

  driver.send(call(4, "resize_images", {{"req", small}}));
  const JobLines job = job_lines(driver.until_answer(4), 4);
  EXPECT_TRUE(job.in_order);
  // One progress event per output.
  ASSERT_EQ(job.progress.size(), 4u);
  for (const json& progress : job.progress) EXPECT_EQ(progress["total"], 4);
  EXPECT_EQ(job.complete["cancelled"], false);
  EXPECT_EQ(job.complete["done"], 4);
  EXPECT_EQ(job.complete["errors"], json::array());
  EXPECT_EQ(job.answer, json::parse(R"({"id":4,"ok":null})"));

  // A longer run, cancelled once its first output is done: the files not yet taken are skipped.
  driver.send(call(5, "resize_images", {{"req", request(long_run, {64}, "avif", 1)}}));
  // The first progress event proves the job is under way. The cancel is sent while most of the 48
  // files are still untaken.
  std::vector<json> lines{driver.next()};
  ASSERT_EQ(lines[0].value("event", ""), "resize://progress");
  driver.send(call(6, "cancel_resize", json::object()));
  for (const json& line : driver.until_answer(5)) lines.push_back(line);
  const JobLines cancelled = job_lines(lines, 5);
  EXPECT_TRUE(cancelled.in_order);
  EXPECT_EQ(cancelled.complete["cancelled"], true);
  // Fewer than 48 done shows that untaken files were skipped, and each file that was done had its
  // own progress event.
  EXPECT_LT(cancelled.complete["done"], kLongRunFiles);
  EXPECT_EQ(cancelled.progress.size(), cancelled.complete["done"]);
  EXPECT_EQ(cancelled.answer, json::parse(R"({"id":5,"ok":null})"));
  // The cancel's answer may come anywhere among the job's lines, so it is searched for rather than
  // expected at a position.
  EXPECT_NE(std::find(lines.begin(), lines.end(), json::parse(R"({"id":6,"ok":true})")), lines.end());

  driver.send(call(7, "check_output_conflicts", {{"req", small}}));
  // The first job's four outputs now exist in `JPEG_<size>px` folders beside the inputs, so all
  // four count as conflicts.
  EXPECT_EQ(driver.next(), json::parse(fmt::format(R"({{"id":7,"ok":{{"count":4,"examples":["{0}/JPEG_16px/a.jpg",
      "{0}/JPEG_32px/a.jpg","{0}/JPEG_16px/b.jpg","{0}/JPEG_32px/b.jpg"]}}}})",
                                                   dir)));

  int exit_status = -1;
  // `finish` closes input; the driver must leave no further line and exit with 0.
  EXPECT_EQ(driver.finish(exit_status), std::vector<std::string>{});
  EXPECT_EQ(exit_status, 0);
  // The job's log lines went to standard error, so standard output held JSON only.
  EXPECT_NE(read_all(log).find("[kelmo] 完了"), std::string::npos);
}

TEST(Driver, AnswersBadInputWithItsErrorAndGoesOn) {
  const std::string log = testing::temp_dir() + "/driver-bad.log";
  DriverProcess driver(log);
  const json missing_file = request({"/nonexistent/a.jpg"}, {16}, "jpeg");
  json mistyped = missing_file;
  // A fractional quality must be refused by the reader, which expects a u8.
  mistyped["quality"] = 80.5;
  // All lines go out before any is read. Those without a usable id are refused with a null id, in
  // the order sent.
  const std::vector<std::string> calls = {
      "this is not json",
      R"({"id": 1, "cmd": "expand_paths", "args": {"paths": [)",
      R"([1, "expand_paths", {}])",
      R"({"id": "one", "cmd": "get_system_info", "args": {}})",
      R"({"id": 2, "cmd": "get_system_info"})",
      R"({"id": 3, "cmd": 5, "args": {}})",
      R"({"id": 4, "cmd": "store.load", "args": {"path": "settings.json"}})",
      R"({"id": 5, "cmd": "Expand_paths", "args": {"paths": []}})",
      R"({"id": 6, "cmd": "expand_paths", "args": {}})",
      R"({"id": 7, "cmd": "expand_paths", "args": {"paths": "/tmp"}})",
      R"({"id": 8, "cmd": "expand_paths", "args": {"paths": ["/nonexistent/a.jpg", "/nonexistent"]}})",
      R"({"id": 9, "cmd": "open_folder", "args": {"path": "/nonexistent/folder"}})",
      R"({"id": 10, "cmd": "inspect_color_profiles", "args": {"files": ["/nonexistent/a.jpg"]}})",
      call(11, "resize_images", {{"req", mistyped}}).dump(),
      call(12, "resize_images", {{"req", missing_file}}).dump(),
      R"({"id": 13, "cmd": "set_menu_language", "args": {"locale": null}})",
      R"({"id": 14, "cmd": "get_system_info", "args": {}})",
      // An integer beyond 64 bits arrives as written, so the refusal names it.
      fmt::format(R"({{"id": 15, "cmd": "check_output_conflicts", "args": {{"req": {}}}}})",
                  [&] {
                    std::string text = missing_file.dump();
                    const std::string field = "\"target_kb\":";
                    const auto at = text.find(field) + field.size();
                    // Swaps `target_kb`'s value for one past the 64-bit unsigned maximum, keeping
                    // the rest of the request.
                    return text.replace(at, text.find_first_of(",}", at) - at, "18446744073709551616");
                  }()),
      // A NUL byte is refused before anything is looked up or started.
      R"({"id": 16, "cmd": "open_folder", "args": {"path": "/nonexistent/folder\u0000x"}})",
      // A raw NUL byte outside a string is no JSON: neither call of the line is served.
      std::string(R"({"id": 17, "cmd": "get_system_info"})") + '\0' + R"({"id": 18, "cmd": "get_system_info"})",
      // Numbers beyond a double's range side by side: the refusal names the first.
      fmt::format(R"({{"id": 19, "cmd": "check_output_conflicts", "args": {{"req": {}}}}})",
                  [&] {
                    std::string text = missing_file.dump();
                    const std::string field = "\"sizes\":[16]";
                    // Swaps the sizes array for an integer too wide for 64 bits followed by a
                    // number beyond a double's range.
                    return text.replace(text.find(field), field.size(), R"("sizes":[99999999999999999999999,1e400])");
                  }()),
  };
  for (const std::string& line : calls) driver.send(line);
  int exit_status = -1;
  std::vector<json> lines;
  for (const std::string& line : driver.finish(exit_status)) lines.push_back(json::parse(line));
  EXPECT_EQ(exit_status, 0);

  std::map<int, json> answers;
  std::vector<std::string> unnamed;
  for (const json& line : lines) {
    // Event lines have no id and are skipped.
    if (!line.contains("id")) continue;
    if (line["id"].is_null()) {
      unnamed.push_back(line["err"]);
    } else {
      answers[line["id"]] = line;
    }
  }
  // The five refusals are, in order: the plain text, the truncated line, the array form, the
  // string id, and the line holding a raw NUL byte.
  ASSERT_EQ(unnamed.size(), 5u);
  EXPECT_EQ(unnamed[0], "malformed call: not JSON");
  EXPECT_EQ(unnamed[1], "malformed call: not JSON");
  EXPECT_EQ(unnamed[2], "malformed call: no numeric `id`");
  EXPECT_EQ(unnamed[3], "malformed call: no numeric `id`");
  EXPECT_EQ(unnamed[4], "malformed call: not JSON");

  // A call without arguments is a call with none.
  const std::string cpu_cores = fmt::format(R"({{"cpu_cores":{}}})", sysconf(_SC_NPROCESSORS_ONLN));
  auto rejected = [](int id, const std::string& text) { return json{{"id", id}, {"err", text}}; };
  auto resolved = [](int id, const char* value) { return json{{"id", id}, {"ok", json::parse(value)}}; };
  // The comparison with this map also shows that ids 1, 17 and 18 got no answer of their own.
  // Missing paths resolve quietly: expand_paths lists nothing, and a missing file is an invalid
  // profile. Job 12 resolves null, and its failure shows in the job's events.
  const std::map<int, json> expected = {
      {2, resolved(2, cpu_cores.c_str())},
      {3, rejected(3, "malformed call: `cmd` must be a string")},
      {4, rejected(4, "Command store.load not found")},
      {5, rejected(5, "Command Expand_paths not found")},
      {6,
       rejected(6, "invalid args `paths` for command `expand_paths`: command expand_paths missing required key paths")},
      {7,
       rejected(
           7, R"(invalid args `paths` for command `expand_paths`: invalid type: string "/tmp", expected a sequence)")},
      {8, resolved(8, R"({"files":[],"heic_count":0})")},
      {9, resolved(9, "null")},
      {10, resolved(10, R"({"cmyk_files":[],"untagged_rgb_files":[],"invalid_profile_files":["/nonexistent/a.jpg"]})")},
      {11, rejected(
               11, "invalid args `req` for command `resize_images`: invalid type: floating point `80.5`, expected u8")},
      {12, resolved(12, "null")},
      {13,
       rejected(13, "invalid args `locale` for command `set_menu_language`: invalid type: null, expected a string")},
      {14, resolved(14, cpu_cores.c_str())},
      {15, rejected(15,
                    "invalid args `req` for command `check_output_conflicts`: invalid value: integer "
                    "`18446744073709551616`, expected u32")},
      {16, rejected(16, "Invalid argument (os error 22)")},
      {19, rejected(19,
                    "invalid args `req` for command `check_output_conflicts`: invalid value: integer "
                    "`99999999999999999999999`, expected u32")},
  };
  EXPECT_EQ(answers, expected);

  // A file that does not exist fails inside the job: an error entry, and the call answers null.
  const JobLines job = job_lines(lines, 12);
  EXPECT_TRUE(job.in_order);
  EXPECT_EQ(job.complete["errors"],
            json::parse(R"x([{"file":"/nonexistent/a.jpg","reason":"No such file or directory (os error 2)"}])x"));
}

TEST(Driver, InputsThatAreNoRegularFilesFailOnlyTheirOwnOutputs) {
  testing::HangGuard guard(120);
  const std::string dir = fresh_folder("not-regular");
  const std::string a = write_file(dir + "/a.jpg", testing::encode_jpeg(64, 48));
  const std::string b = write_file(dir + "/b.jpg", testing::encode_jpeg(48, 64));
  const std::string c = write_file(dir + "/c.jpg", testing::encode_jpeg(32, 32));
  const std::string zero = dir + "/zero.jpg";
  // The link to the device is left out of the `expand_paths` answer below, which lists a, b and c
  // only.
  fs::create_symlink("/dev/zero", zero);

  DriverProcess driver(testing::temp_dir() + "/driver-not-regular.log");
  driver.send(call(1, "expand_paths", {{"paths", {dir}}}));
  EXPECT_EQ(driver.next(),
            json::parse(fmt::format(R"({{"id":1,"ok":{{"files":["{}","{}","{}"],"heic_count":0}}}})", a, b, c)));
  // b turns into a pipe after it was listed; the link to a device is named by the request.
  fs::remove(b);
  // The FIFO replaces b after the listing. Opening a FIFO for reading with no writer would block,
  // and the test expects a per-output failure instead.
  ASSERT_EQ(mkfifo(b.c_str(), 0644), 0);

  driver.send(call(2, "inspect_color_profiles", {{"files", {a, b, zero}}}));
  EXPECT_EQ(
      driver.next(),
      json::parse(fmt::format(
          R"({{"id":2,"ok":{{"cmyk_files":[],"untagged_rgb_files":["{}"],"invalid_profile_files":["{}","{}"]}}}})", a,
          b, zero)));

  driver.send(call(3, "resize_images", {{"req", request({a, b, zero, c}, {16, 32}, "png")}}));
  const JobLines job = job_lines(driver.until_answer(3), 3);
  EXPECT_TRUE(job.in_order);
  EXPECT_EQ(job.answer, json::parse(R"({"id":3,"ok":null})"));
  EXPECT_EQ(job.complete["cancelled"], false);
  // Four files at two sizes give 8, failed outputs included.
  EXPECT_EQ(job.complete["done"], 8);
  // Workers finish in any order.
  std::multiset<std::pair<std::string, std::string>> errors;
  for (const json& entry : job.complete["errors"]) errors.emplace(entry["file"], entry["reason"]);
  // b and zero each fail once per size. A multiset is used because workers finish in any order.
  const std::multiset<std::pair<std::string, std::string>> expected_errors = {{b, testing::kNotRegularText},
                                                                              {b, testing::kNotRegularText},
                                                                              {zero, testing::kNotRegularText},
                                                                              {zero, testing::kNotRegularText}};
  EXPECT_EQ(errors, expected_errors) << job.complete["errors"].dump();
  // The sound files still get both outputs.
  for (const char* output : {"PNG_16px/a.png", "PNG_32px/a.png", "PNG_16px/c.png", "PNG_32px/c.png"}) {
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + output)) << output;
  }
  int exit_status = -1;
  driver.finish(exit_status);
  EXPECT_EQ(exit_status, 0);
}

TEST(Driver, AJpegOfTooManyScansFailsOnlyItsOwnOutputsAndTheNextJobRuns) {
  testing::HangGuard guard(120);
  const std::string dir = fresh_folder("many-scans");
  const std::string a = write_file(dir + "/a.jpg", testing::encode_jpeg(64, 48));
  // Ten scans and 990 repeats of the last one's header.
  const std::string scans = write_file(
      dir + "/scans.jpg", testing::with_extra_scans(testing::encode_test_jpeg(64, 48, TJFLAG_PROGRESSIVE), 990));
  // The output of an earlier, sound version of the file.
  fs::create_directories(dir + "/JPEG_16px");
  const Bytes earlier = testing::encode_jpeg(16, 12);
  // An earlier output at the same name must survive the failed conversion unchanged.
  write_file(dir + "/JPEG_16px/scans.jpg", earlier);

  DriverProcess driver(testing::temp_dir() + "/driver-many-scans.log");
  driver.send(call(1, "resize_images", {{"req", request({scans, a}, {16}, "jpeg")}}));
  const JobLines job = job_lines(driver.until_answer(1), 1);
  EXPECT_TRUE(job.in_order);
  EXPECT_EQ(job.answer, json::parse(R"({"id":1,"ok":null})"));
  // Both files count as done, the failed one included.
  EXPECT_EQ(job.complete["done"], 2);
  EXPECT_EQ(
      job.complete["errors"],
      json::parse(fmt::format(R"([{{"file":"{}","reason":"JPEGのスキャン数が上限（100）を超えています"}}])", scans)));
  EXPECT_TRUE(fs::is_regular_file(dir + "/JPEG_16px/a.jpg"));
  EXPECT_EQ(testing::read_file(dir + "/JPEG_16px/scans.jpg"), earlier);

  // A second job after the failure must run normally.
  driver.send(call(2, "resize_images", {{"req", request({a}, {32}, "jpeg")}}));
  const JobLines next = job_lines(driver.until_answer(2), 2);
  EXPECT_EQ(next.answer, json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(next.complete["errors"], json::array());
  EXPECT_TRUE(fs::is_regular_file(dir + "/JPEG_32px/a.jpg"));
  int exit_status = -1;
  driver.finish(exit_status);
  EXPECT_EQ(exit_status, 0);
}

// GIF and BMP are not picked up from folders, but a request may name them: the colour check
// finds them untagged, as their decoder finds no colour data, and they convert; a broken one
// fails its own outputs with what is wrong with it.
TEST(Driver, GifAndBmpNamedInARequestAreCheckedAndConverted) {
  testing::HangGuard guard(120);
  const std::string dir = fresh_folder("gif-bmp");
  const std::string gif = write_file(dir + "/drawing.gif", testing::quadrant_gif(40, 20));
  const std::string bmp = write_file(dir + "/scan.bmp", testing::encode_bmp(testing::quadrant_image(40, 20)));
  Bytes cut_gif = testing::quadrant_gif(40, 20);
  // Halving the GIF cuts its image data short, and the expected reason is the decoder's read
  // failure.
  cut_gif.resize(cut_gif.size() / 2);
  const std::string broken_gif = write_file(dir + "/cut.gif", cut_gif);
  Bytes cut_bmp = testing::encode_bmp(testing::quadrant_image(40, 20));
  // Dropping the last 100 bytes cuts the BMP's pixel data.
  cut_bmp.resize(cut_bmp.size() - 100);
  const std::string broken_bmp = write_file(dir + "/cut.bmp", cut_bmp);

  DriverProcess driver(testing::temp_dir() + "/driver-gif-bmp.log");
  driver.send(call(1, "inspect_color_profiles", {{"files", {gif, bmp}}}));
  EXPECT_EQ(driver.next(),
            json::parse(fmt::format(
                R"({{"id":1,"ok":{{"cmyk_files":[],"untagged_rgb_files":["{}","{}"],"invalid_profile_files":[]}}}})",
                gif, bmp)));

  // The 40×20 sources at size 20 are expected as 20×10: the longer side is fitted and the aspect
  // kept.
  driver.send(call(2, "resize_images", {{"req", request({gif, bmp, broken_gif, broken_bmp}, {20}, "png")}}));
  const JobLines job = job_lines(driver.until_answer(2), 2);
  EXPECT_EQ(job.answer, json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(job.complete["done"], 4);
  std::multiset<std::pair<std::string, std::string>> errors;
  for (const json& entry : job.complete["errors"]) errors.emplace(entry["file"], entry["reason"]);
  const std::multiset<std::pair<std::string, std::string>> expected_errors = {
      {broken_gif, "GIF decoding failed: Failed to read from given file"},
      {broken_bmp, "BMP decoding failed: the pixel data is cut off"}};
  EXPECT_EQ(errors, expected_errors) << job.complete["errors"].dump();
  for (const char* output : {"PNG_20px/drawing.png", "PNG_20px/scan.png"}) {
    auto image = decode_image(testing::read_file(dir + "/" + output));
    ASSERT_TRUE(image) << output << ": " << image.error().message;
    EXPECT_EQ(image->width, 20u) << output;
    EXPECT_EQ(image->height, 10u) << output;
    // The four quadrant colours must come through in order after scaling.
    EXPECT_EQ(testing::quadrant_colors(*image), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}))
        << output;
  }
  int exit_status = -1;
  driver.finish(exit_status);
  EXPECT_EQ(exit_status, 0);
}

TEST(Driver, AnswersEveryCallIdAsItCameOrRefusesItAsMalformed) {
  DriverProcess driver(testing::temp_dir() + "/driver-ids.log");
  // The first two ids are the signed 64-bit maximum and minimum, and must be echoed exactly. The
  // next four lie just outside that range, one of them still within unsigned 64 bits, and each is
  // refused.
  driver.send(std::string(R"({"id": 9223372036854775807, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  driver.send(std::string(R"({"id": -9223372036854775808, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  driver.send(std::string(R"({"id": 9223372036854775808, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  driver.send(std::string(R"({"id": 18446744073709551615, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  driver.send(std::string(R"({"id": 18446744073709551616, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  driver.send(std::string(R"({"id": -9223372036854775809, "cmd": "set_menu_language", "args": {"locale": "en"}})"));
  EXPECT_EQ(driver.next_line(), R"({"id":9223372036854775807,"ok":null})");
  EXPECT_EQ(driver.next_line(), R"({"id":-9223372036854775808,"ok":null})");
  for (int wrapped = 0; wrapped < 4; ++wrapped) {
    EXPECT_EQ(driver.next_line(), R"({"id":null,"err":"malformed call: `id` out of range"})");
  }
  int exit_status = -1;
  EXPECT_EQ(driver.finish(exit_status), std::vector<std::string>{});
  EXPECT_EQ(exit_status, 0);
}

// A number that no binary type holds is a JSON number all the same: in the arguments the
// command's reader refuses it as written, under the call's id; as the id it is out of range, or
// no integer.
TEST(Driver, AnswersANumberBeyondEveryBinaryTypeAsWrittenWithTheCallsId) {
  struct Case {
    std::string number;
    std::string kind;   // in the arguments' refusal
    const char* as_id;  // the refusal of the number as the id
  };
  // Wide integers give an "integer" refusal in the arguments and are out of range as an id.
  // Exponent forms are no integer id at all. The "1e300" case checks only that an error came.
  const Case cases[] = {
      {"1" + std::string(299, '0'), "integer", "malformed call: `id` out of range"},
      {std::string(309, '9'), "integer", "malformed call: `id` out of range"},
      {"1e300", "", "malformed call: no numeric `id`"},
      {"1e999999", "floating point", "malformed call: no numeric `id`"},
      {"-1e999999", "floating point", "malformed call: no numeric `id`"},
  };
  DriverProcess driver(testing::temp_dir() + "/driver-wide-numbers.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Both lines are sent before reading. The argument refusal under id 7 comes first, then the id
    // refusal with a null id.
    driver.send(fmt::format(R"({{"id": 7, "cmd": "set_menu_language", "args": {{"locale": {}}}}})", c.number));
    driver.send(fmt::format(R"({{"id": {}, "cmd": "set_menu_language", "args": {{"locale": "en"}}}})", c.number));
    const json answer = driver.next();
    EXPECT_EQ(answer["id"], 7);
    EXPECT_TRUE(answer.contains("err"));
    if (!c.kind.empty()) {
      EXPECT_EQ(answer["err"], fmt::format("invalid args `locale` for command `set_menu_language`: invalid type: {} "
                                           "`{}`, expected a string",
                                           c.kind, c.number));
    }
    EXPECT_EQ(driver.next(), json({{"id", nullptr}, {"err", c.as_id}}));
  }
  // 513 digits exceed the 512-character number limit. The whole line is refused as malformed with
  // a null id, even though its id 8 came before the number.
  driver.send(std::string(R"({"id": 8, "cmd": "set_menu_language", "args": {"locale": )") + std::string(513, '9') +
              "}}");
  EXPECT_EQ(driver.next_line(), R"({"id":null,"err":"malformed call: number longer than 512 characters"})");
  int exit_status = -1;
  EXPECT_EQ(driver.finish(exit_status), std::vector<std::string>{});
  EXPECT_EQ(exit_status, 0);
}

// Enough slow files that the workers are still taking them when the session ends early.
std::vector<std::string> long_job_files(const std::string& dir) {
  // 48 files at 96×72, named 00 to 47 through `{:02}`. Later checks match these names.
  std::vector<std::string> files;
  for (int i = 0; i < 48; ++i) {
    files.push_back(write_file(fmt::format("{}/{:02}.jpg", dir, i), testing::encode_jpeg(96, 72)));
  }
  return files;
}

json long_job_call(int id, const std::vector<std::string>& files) {
  // One output size at AVIF speed 1, so every file takes a while.
  return call(id, "resize_images", {{"req", request(files, {64}, "avif", 1)}});
}

TEST(Driver, AReaderThatGoesAwayEndsTheSessionAndCancelsTheJob) {
  testing::HangGuard guard(240);
  // The driver is run once with its input still open and once with it already closed.
  for (const bool input_ended : {false, true}) {
    SCOPED_TRACE(input_ended ? "after the end of input" : "input open");
    const std::string dir = fresh_folder(input_ended ? "reader-gone-after-input" : "reader-gone");
    const std::vector<std::string> files = long_job_files(dir);
    const std::string log = testing::temp_dir() + "/driver-reader-gone.log";
    DriverProcess driver(log);
    driver.send(long_job_call(1, files));
    if (input_ended) driver.end_input();
    // The first progress event shows the job is running before the output is abandoned.
    ASSERT_EQ(driver.next().value("event", ""), "resize://progress");
    // With no reader, the driver's writes fail. It must cancel the job and end by itself with exit
    // status 0.
    EXPECT_EQ(driver.abandon_output_and_wait(), 0);
    const std::string written = read_all(log);
    // The log must still hold the line that the finished run in the first test also writes.
    EXPECT_NE(written.find("[kelmo] 完了"), std::string::npos) << written;
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/AVIF_64px")) outputs += entry.is_regular_file();
    // Fewer outputs than files shows that the job was cancelled.
    EXPECT_LT(outputs, files.size());
  }
}

TEST(Driver, AStopSignalCancelsTheJobAndLeavesOnlyWholeOutputs) {
  testing::HangGuard guard(240);
  struct Case {
    int signal;
    bool input_ended;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string dir = fresh_folder(fmt::format("signal-{}", c.signal));
    const std::vector<std::string> files = long_job_files(dir);
    DriverProcess driver(testing::temp_dir() + "/driver-signal.log");
    driver.send(long_job_call(1, files));
    if (c.input_ended) driver.end_input();
    // The first line must be a progress event, so the signal arrives during the job.
    std::vector<json> lines{driver.next()};
    ASSERT_EQ(lines[0].value("event", ""), "resize://progress");
    driver.signal(c.signal);
    int exit_status = -1;
    for (const std::string& line : driver.finish(exit_status)) lines.push_back(json::parse(line));
    // The exit status is 128 plus the signal number; SIGTERM's 15, for example, gives 143.
    EXPECT_EQ(exit_status, 128 + c.signal);
    const JobLines job = job_lines(lines, 1);
    EXPECT_TRUE(job.in_order);
    EXPECT_EQ(job.complete["cancelled"], true);
    EXPECT_EQ(job.answer, json::parse(R"({"id":1,"ok":null})"));
    // One file per finished output, each under its own name: nothing partial or temporary.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir + "/AVIF_64px")) left.insert(entry.path().filename());
    // Exactly one file per done output, each named like "07.avif". No partial or temporary name
    // may remain.
    EXPECT_EQ(left.size(), job.complete["done"]);
    EXPECT_LT(left.size(), files.size());
    for (const std::string& name : left) EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d\d\.avif)"))) << name;
  }
}

// A JPEG of noise, which the AVIF encoder at its slowest speed takes long over.
Bytes noise_jpeg(std::uint32_t width, std::uint32_t height) {
  // Three bytes per pixel in the RGB layout.
  PixelImage image{width, height, PixelLayout::rgb8, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::uint32_t state = 1;
  for (std::uint8_t& sample : image.u8()) {
    // A linear congruential step from a fixed start, so every run gets the same image. The top
    // byte is used because the low bits of such a generator repeat with short periods.
    state = state * 1664525 + 1013904223;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return testing::encode_jpeg_image(image);
}

TEST(Driver, ASecondStopSignalEndsItAtOnceLeavingNoHiddenOrCutShortFile) {
  testing::HangGuard guard(240);
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGINT}, std::pair{SIGINT, SIGTERM}}) {
    SCOPED_TRACE(fmt::format("{} then {}", strsignal(first), strsignal(second)));
    const std::string dir = fresh_folder(fmt::format("second-signal-{}", first));
    // Files that are quick at their smallest size and then take long at every other, so that
    // the files in work are far from done at the second signal; overwrite mode replaces an
    // earlier output of each at each size.
    const std::vector<std::uint32_t> sizes = {16, 1000, 999, 998};
    const Bytes noise = noise_jpeg(1200, 900);
    const Bytes earlier = testing::encode_jpeg(8, 6);
    std::vector<std::string> files;
    std::set<std::string> earlier_outputs;
    // Each of the 8 files gets an earlier output at every size: 32 files that overwrite mode will
    // replace.
    for (const std::uint32_t size : sizes) fs::create_directories(fmt::format("{}/AVIF_{}px", dir, size));
    for (int i = 0; i < 8; ++i) {
      files.push_back(write_file(fmt::format("{}/{}.jpg", dir, i), noise));
      for (const std::uint32_t size : sizes) {
        earlier_outputs.insert(write_file(fmt::format("{}/AVIF_{}px/{}.avif", dir, size, i), earlier));
      }
    }
    DriverProcess driver(testing::temp_dir() + "/driver-second-signal.log");
    driver.send(call(1, "resize_images", {{"req", request(files, sizes, "avif", 0)}}));
    // A file is in work once its smallest output has replaced the earlier one.
    ASSERT_TRUE(testing::eventually([&] {
      return std::ranges::any_of(files, [&](const std::string& file) {
        return testing::read_file(fmt::format("{}/AVIF_16px/{}.avif", dir, fs::path(file).stem().string())) != earlier;
      });
    }));
    // The first signal must be taken before the second is sent, or the two could be merged or
    // reordered.
    driver.signal_and_wait_until_taken(first);
    driver.signal(second);
    // The driver must end within the deadline, with 128 plus the second signal's number.
    EXPECT_EQ(driver.wait_for_exit(), 128 + second);

    // Each output name holds its earlier file or a whole new output; nothing else is left.
    std::set<std::string> outputs;
    for (const std::uint32_t size : sizes) {
      for (const auto& entry : fs::directory_iterator(fmt::format("{}/AVIF_{}px", dir, size))) {
        const std::string path = entry.path();
        outputs.insert(path);
        // Each replaced output must decode completely; a cut-short file would fail here.
        if (testing::read_file(path) != earlier) {
          EXPECT_TRUE(testing::decode_with_library(path)) << path;
        }
      }
    }
    // The output folders must hold exactly the 32 earlier names, with no hidden or temporary file
    // beside them.
    EXPECT_EQ(outputs, earlier_outputs);
    std::size_t inputs_and_folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++inputs_and_folders;
    // The top folder must hold exactly the 8 inputs and the 4 output folders, 12 entries.
    EXPECT_EQ(inputs_and_folders, files.size() + sizes.size());
  }
}

// The driver's stated limit of a call line.
constexpr std::size_t kLineLimit = 64 << 20;
// The exact line expected for any line over the limit, with a null id.
const std::string kOverlongRefusal = R"({"id":null,"err":"malformed call: line longer than 64 MiB"})";

// A call line of exactly `size` bytes, padded with an argument that nobody reads.
std::string padded_call(int id, std::size_t size) {
  const std::string head = fmt::format(R"({{"id":{},"cmd":"set_menu_language","args":{{"locale":"en","pad":")", id);
  const std::string tail = R"("}})";
  // `size` must exceed the head and tail together. The padding makes the line exactly `size` bytes
  // before `send` appends the newline.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(Driver, ServesALineUpToTheLimitAndRefusesALongerOneAsMalformed) {
  testing::HangGuard guard(120);
  DriverProcess driver(testing::temp_dir() + "/driver-long-lines.log");
  // A line of exactly the limit is served; one byte more is refused.
  driver.send(padded_call(1, kLineLimit));
  driver.send(padded_call(2, kLineLimit + 1));
  driver.send(call(3, "set_menu_language", {{"locale", "en"}}));
  // An overlong line that ends the input without a newline is still refused when `finish` closes
  // the input.
  driver.send_bytes(padded_call(4, kLineLimit + 1));  // the last line, without its newline
  int exit_status = -1;
  const std::vector<std::string> expected = {R"({"id":1,"ok":null})", kOverlongRefusal, R"({"id":3,"ok":null})",
                                             kOverlongRefusal};
  EXPECT_EQ(driver.finish(exit_status), expected);
  EXPECT_EQ(exit_status, 0);
}

TEST(Driver, RefusesALineNestedTooDeepOrOfTooManyValuesAsMalformedAndGoesOn) {
  testing::HangGuard guard(120);
  DriverProcess driver(testing::temp_dir() + "/driver-costly-lines.log");
  // 16 Mi opening and 16 Mi closing brackets: a 32 MiB line refused for depth beyond 64.
  constexpr std::size_t kLevels = 16 << 20;
  driver.send(std::string(kLevels, '[') + std::string(kLevels, ']'));
  std::string objects = "[{}";
  // "[{}" plus 999,999 times ",{}" plus "]" gives 3 + 2,999,997 + 1 = 3,000,001 bytes, the size
  // named in the refusal.
  for (int i = 1; i < 1'000'000; ++i) objects += ",{}";
  driver.send(objects + "]");
  driver.send(call(3, "set_menu_language", {{"locale", "en"}}));
  EXPECT_EQ(driver.next_line(), R"({"id":null,"err":"malformed call: nested deeper than 64 levels"})");
  EXPECT_EQ(driver.next_line(), R"({"id":null,"err":"malformed call: more than 376024 values in 3000001 bytes"})");
  // The driver goes on to serve the next line after both refusals.
  EXPECT_EQ(driver.next_line(), R"({"id":3,"ok":null})");
  // The deep line cost a small multiple of its size, where each level took some 75 bytes,
  // also in a build whose allocator keeps freed buffers for a while.
  EXPECT_LT(driver.peak_resident_kib(), 8 * (2 * kLevels) >> 10);
}

TEST(Driver, RefusesALineBeyondTheBoundsAtLittleMoreThanItsOwnSize) {
  testing::HangGuard guard(120);
  constexpr std::size_t kSize = 32 << 20;
  // Each block is 60 levels deep, under the depth limit, so only the value count can refuse the
  // line.
  const std::string nest = std::string(60, '[') + std::string(60, ']');
  std::string objects = "[{}", nests = "[" + nest;
  while (objects.size() < kSize - 4) objects += ",{}";
  while (nests.size() < kSize - nest.size() - 2) (nests += ',') += nest;
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"empty objects", objects + "]"},
      {"arrays 60 deep side by side", nests + "]"},
      {"one number", std::string(kSize, '7')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverProcess driver(testing::temp_dir() + "/driver-refused-cost.log");
    driver.send(c.line);
    // Only that the line was refused is checked; the cost is what matters here.
    EXPECT_TRUE(driver.next().contains("err"));
    // Building these took 9 to 13 times the line's size. An allocator that keeps freed blocks
    // for a while, as in a sanitizer's build, holds the growing line about twice over.
    EXPECT_LT(driver.peak_resident_kib(), 6 * kSize >> 10);
  }
}

TEST(Driver, SwallowsAnEndlessLineInBoundedMemory) {
  testing::HangGuard guard(120);
  DriverProcess driver(testing::temp_dir() + "/driver-endless-line.log");
  // Opens a locale string that runs on for 768 MiB before it is closed.
  driver.send_bytes(R"({"id":1,"cmd":"set_menu_language","args":{"locale":")");
  const std::string mebibyte(1 << 20, 'x');
  constexpr std::size_t kLineMebibytes = 768;
  for (std::size_t i = 0; i < kLineMebibytes; ++i) driver.send_bytes(mebibyte);
  driver.send(std::string(R"("}})"));
  driver.send(call(2, "set_menu_language", {{"locale", "en"}}));
  // The long line is refused, and the next call is served, so the driver found the line's end.
  EXPECT_EQ(driver.next_line(), kOverlongRefusal);
  EXPECT_EQ(driver.next_line(), R"({"id":2,"ok":null})");
  // The line is not held beyond the limit: the peak stays far below the line's size, also in a
  // build whose allocator keeps freed buffers for a while.
  EXPECT_LT(driver.peak_resident_kib(), kLineMebibytes / 2 << 10);
}

}  // namespace
}  // namespace tosvik
