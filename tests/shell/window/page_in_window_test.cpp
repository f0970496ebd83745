// The real application in this process: the page from the embedded assets in the real window,
// photos dropped onto it converted into their folders, its calls through the bridge, the
// window's size rules, and the end of the event loop when the window closes. With
// TOSVIK_WINDOW_SHOTS naming a folder, the window is also saved there in light and dark, in
// English and Japanese.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/conversion_request.hpp"
#include "pipeline/job_slot.hpp"
#include "shell/application.hpp"
#include "shell/asset_table.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"
#include "shell/window.hpp"
#include "window_test_support.hpp"

namespace tosvik {
namespace {

using nlohmann::json;
using testing::evaluate;
using testing::file_uri;
using testing::find_web_view;
using testing::PageSettings;
using testing::pump_until;
using testing::quoted;
using testing::shell_output;

struct PhotoFolder;

struct Probe {
  std::vector<std::string> calls;  // what reached the command handler
  json answers;
  std::string not_found_status;
  std::map<std::string, std::pair<std::string, std::string>> served;  // path: content type, body
  std::string page_header;
  const PhotoFolder* photos = nullptr;
  int width = 0, height = 0, shrunk_width = 0, shrunk_height = 0;
  int screen_colors = 0;
  std::string colour_question;
  json expanded_paths = json::array();    // the arguments of every expand_paths call
  std::string drop_summary;               // the progress panel after the drop's run
  std::string drop_zone_glow;             // the drop zone's shadow then, lit only while dragging
  std::string output_folder;              // the folder the page shows for it
  std::vector<std::string> output_sizes;  // "name width height" of each file in that folder
  bool finished = false;
};

std::string not_json_settings_file() {
  const std::string path = std::string(g_get_tmp_dir()) + "/tosvik-window-test-settings.json";
  std::ofstream(path, std::ios::trunc) << "{not json";
  return path;
}

// The page's text of `selector`, or "" when no element matches.
std::string text_of(WebKitWebView* view, const std::string& selector) {
  return evaluate(view, "document.querySelector(" + json(selector).dump() + ")?.textContent ?? ''");
}

// Clicks the `index`-th element that `selector` matches, as the user would.
void click(WebKitWebView* view, const std::string& selector, int index = 0) {
  evaluate(view,
           "document.querySelectorAll(" + json(selector).dump() + ")[" + std::to_string(index) + "].click(); true");
}

// A folder of photos to drop: one whose name needs escaping in a file URI, one beside it, a
// text file that is no input, and an earlier output folder that is passed over.
struct PhotoFolder {
  std::filesystem::path root;
  std::filesystem::path spring, autumn;

  PhotoFolder() {
    char name[] = "/tmp/tosvik-drop-XXXXXX";
    root = mkdtemp(name);
    root /= "Fotos 2026 #1";
    spring = root / "Frühling 100%.jpg";
    autumn = root / "autumn.png";
    std::filesystem::create_directories(root / "JPEG_400px");
    std::ofstream(root / "notes.txt") << "not a photo";
    const std::string make = "convert -size 800x600 plasma:fractal " + quoted(spring) +
                             " && convert -size 600x800 plasma:fractal -depth 8 " + quoted(autumn) + " && cp " +
                             quoted(autumn) + " " + quoted(root / "JPEG_400px" / "old.png");
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
  }
  ~PhotoFolder() { std::filesystem::remove_all(root.parent_path()); }
  PhotoFolder(const PhotoFolder&) = delete;
  PhotoFolder& operator=(const PhotoFolder&) = delete;
};

// Captures the screen into `png_path` once it shows the page in the theme asked for: the
// window shows what the page drew some main-loop turns later, so the page's margin is checked
// first.
bool capture_in_theme(const std::string& png_path, bool dark) {
  const auto shows_theme = [&] {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    const std::string luminance = shell_output("import -window root -crop 1x1+5+5 -format '%[fx:luminance]' info:");
    return !luminance.empty() && (std::stod(luminance) < 0.2) == dark;
  };
  return pump_until(shows_theme) && testing::capture_screen_colors(png_path) > 16;
}

// Saves the screen in dark and light, in English and Japanese, when asked to.
void save_screens(WebKitWebView* view) {
  const char* folder = std::getenv("TOSVIK_WINDOW_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  std::filesystem::create_directories(folder);
  const std::string select_language =
      "{ const s = document.querySelector('header select');"
      "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '%s');"
      "s.dispatchEvent(new Event('change', {bubbles: true})); } true";
  for (const std::string language : {"en", "ja"}) {
    std::string script = select_language;
    script.replace(script.find("%s"), 2, language);
    evaluate(view, script);
    EXPECT_TRUE(pump_until([&] { return evaluate(view, "document.documentElement.lang") == language; }));
    // Each shot changes the theme, so that the check of the margin also proves the shot new.
    for (const auto& [theme, button] : {std::pair{"dark", 2}, std::pair{"light", 1}}) {
      click(view, "header button", button);
      const std::string path = std::string(folder) + "/window-" + language + "-" + theme + ".png";
      EXPECT_TRUE(capture_in_theme(path, theme == std::string("dark"))) << path;
    }
  }
}

// Drops the photo folder and one of its photos onto the window, as GTK hands a drop over,
// answers the question about the untagged JPEG and waits for the conversion that starts on drop
// to finish.
void convert_a_drop(WebKitWebView* view, Probe& probe, const PhotoFolder& photos) {
  drop_uri_list_for_testing(view, file_uri(photos.root) + "\r\n" + file_uri(photos.spring) + "\r\n");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('[role=dialog]')") == "true"; }))
      << "no colour question: " << text_of(view, "main");
  probe.colour_question = text_of(view, "[role=dialog] h2");
  click(view, "[role=dialog] button", 2);
  ASSERT_TRUE(pump_until([&] {
    // The output folder is shown once the run has ended.
    return text_of(view, "[data-testid=progress-percent]") == "100%" &&
           evaluate(view, "document.querySelector('main p[title]')?.title ?? ''") != "";
  })) << "the dropped photos were not converted: "
      << text_of(view, "main");
  probe.drop_summary = text_of(view, "[data-testid=progress-summary]");
  probe.drop_zone_glow =
      evaluate(view, "getComputedStyle(document.querySelector('[data-testid=drop-zone]')).boxShadow");
  probe.output_folder = evaluate(view, "document.querySelector('main p[title]').title");
  std::istringstream sizes(shell_output("identify -format '%f %w %h\\n' " + quoted(photos.root / "JPEG_400px") + "/*"));
  for (std::string line; std::getline(sizes, line);) probe.output_sizes.push_back(line);
  save_screens(view);
}

void exercise_window(Probe& probe) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = find_web_view(&window)) != nullptr; }));
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view) &&
           evaluate(view, "document.querySelector('#root header') !== null") == "true";
  })) << "the page's module script did not render";
  probe.page_header = evaluate(view, "document.querySelector('#root header [data-testid=product]').textContent");
  // The page has loaded its settings once the language can be chosen, and has fitted the
  // window's height to its content shortly after.
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(window, &probe.width, &probe.height);
    return probe.height != 820;
  }));
  convert_a_drop(view, probe, *probe.photos);
  // The run is over and the page quiet: its host port can be borrowed.

  const std::vector<json> calls = {
      {{"id", 1001}, {"cmd", "get_settings_path"}, {"args", json::object()}},
      {{"id", 1002}, {"cmd", "window.set_title"}, {"args", {{"title", "x"}}}},
      {{"id", 1003}, {"cmd", "store.load"}, {"args", {{"path", not_json_settings_file()}}}},
      {{"id", 1004}, {"cmd", "app.version"}, {"args", json::object()}},
      {{"id", 1005}, {"cmd", "window.inner_size"}, {"args", json::object()}},
  };
  std::string script =
      "window.__answers = []; window.__tosvikHost.onmessage = m => { const a = JSON.parse(m); if (a.id >= 1000) window.__answers.push(a); };"
      "window.__tosvikHost.send('{\"id\": 1009, \"cmd\": 7}');";
  for (const auto& call : calls) script += "window.__tosvikHost.send(" + json(call.dump()).dump() + ");";
  evaluate(view, script + "true");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "window.__answers.length") == "6"; }));
  probe.answers = json::parse(evaluate(view, "JSON.stringify(window.__answers)"));

  evaluate(view, "fetch('/assets/no-such-file.js').then(r => window.__status = String(r.status)); true");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "window.__status || ''") != ""; }));
  probe.not_found_status = evaluate(view, "window.__status");

  for (const auto& asset : embedded_page_assets().entries()) {
    const std::string path(asset.path);
    evaluate(view, "window.__served = null; fetch('" + path +
                       "').then(async r => window.__served = JSON.stringify([r.headers.get('content-type'), "
                       "await r.text()])); true");
    ASSERT_TRUE(pump_until([&] { return evaluate(view, "window.__served !== null") == "true"; })) << path;
    const auto served = json::parse(evaluate(view, "window.__served"));
    probe.served[path] = {served[0], served[1]};
  }

  gtk_window_get_size(window, &probe.width, &probe.height);
  pump_until([&] {
    probe.screen_colors = testing::capture_screen_colors(std::string(g_get_tmp_dir()) + "/tosvik-window.png");
    return probe.screen_colors > 16;
  });
  gtk_window_resize(window, 100, 100);
  pump_until([&] {
    gtk_window_get_size(window, &probe.shrunk_width, &probe.shrunk_height);
    return probe.shrunk_width != probe.width || probe.shrunk_height != probe.height;
  });
  probe.finished = true;
  gtk_window_close(window);
}

TEST(PageInWindow, DroppedPhotosConvertAndPageCallsReachTheBackEndAndTheWindowKeepsItsRules) {
  const PageSettings settings({{"autoConvert", true},
                               {"autoOpenFolder", false},
                               {"selectedSizes", {400}},
                               {"language", "en"},
                               {"theme", "light"}});
  const PhotoFolder photos;
  Probe probe;
  probe.photos = &photos;
  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler([&probe](CommandCall& call) {
        probe.calls.push_back(call.name);
        if (call.name == "expand_paths") probe.expanded_paths.push_back(call.args["paths"]);
        return invoke_handler(call);
      });
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once([](gpointer data) { exercise_window(*static_cast<Probe*>(data)); }, &probe);
  EXPECT_EQ(app.run(*context), 0);
  ASSERT_TRUE(probe.finished);

  EXPECT_EQ(probe.page_header, "Tosvikv" TOSVIK_VERSION);
  EXPECT_EQ(probe.expanded_paths, json::array({{photos.root.string(), photos.spring.string()}}));
  EXPECT_EQ(probe.colour_question, "Untagged RGB images detected");
  EXPECT_EQ(probe.drop_zone_glow, "none") << "the drop zone still shows a drag after the drop";
  EXPECT_TRUE(probe.drop_summary.starts_with("Completed: 2 / Skipped: 0")) << probe.drop_summary;
  EXPECT_EQ(probe.output_folder, (photos.root / "JPEG_400px").string());
  const std::vector<std::string> outputs = {"Frühling 100%.jpg 400 300", "autumn.jpg 300 400", "old.png 600 800"};
  EXPECT_EQ(probe.output_sizes, outputs);
  EXPECT_NE(std::ranges::find(probe.calls, "get_settings_path"), probe.calls.end());
  std::map<int, json> answers;
  for (const auto& answer : probe.answers) answers[answer["id"].get<int>()] = answer;
  const std::map<int, json> expected = {
      {1001, {{"id", 1001}, {"ok", std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings.json"}}},
      {1002, {{"id", 1002}, {"err", "framework command window.set_title is not allowed"}}},
      {1004, {{"id", 1004}, {"ok", TOSVIK_VERSION}}},
      {1005, {{"id", 1005}, {"ok", {{"width", probe.width}, {"height", probe.height}}}}},
      {1009, {{"id", 1009}, {"err", "malformed call: `cmd` must be a string"}}},
  };
  for (const auto& [id, answer] : expected) EXPECT_EQ(answers[id], answer) << id;
  ASSERT_TRUE(answers[1003].contains("err")) << answers[1003];
  EXPECT_TRUE(answers[1003]["err"].get<std::string>().ends_with(": is not valid JSON")) << answers[1003];
  EXPECT_EQ(probe.not_found_status, "404");
  ASSERT_EQ(probe.served.size(), embedded_page_assets().entries().size());
  for (const auto& [path, served] : probe.served) {
    std::ifstream file(std::string(TOSVIK_PAGE_DIST) + path, std::ios::binary);
    const std::string built{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(served.first, content_type_for(path)) << path;
    EXPECT_TRUE(served.second == built) << path << " differs from the page build";
  }
  EXPECT_EQ(probe.width, 760);
  EXPECT_GE(probe.height, 680);
  EXPECT_LE(probe.height, 900);
  EXPECT_EQ(probe.shrunk_width, 680);
  EXPECT_EQ(probe.shrunk_height, 620);
  EXPECT_GT(probe.screen_colors, 16) << "the screen looks blank";
}

struct FitProbe {
  std::string language;
  // The page's first get_settings_path call, answered once the window has been resized or two
  // seconds have passed: the settings then come later than the fit's wait, as on a busy machine.
  std::optional<CommandCall> settings_path_call;
  bool settings_path_asked = false;
  int content_height = 0;  // what the page shows: down to its last button, and the margin below
  int width = 0, height = 0;
  std::string drawn_in_dejavu_sans;
  bool finished = false;
};

// The colour of the pixel at x, y of the PNG at `png_path`.
std::string pixel_color(const std::string& png_path, int x, int y) {
  return shell_output("convert " + quoted(std::filesystem::path(png_path)) + " -format '%[pixel:p{" +
                      std::to_string(x) + "," + std::to_string(y) + "}]' info:");
}

// Captures the screen into `png_path` once the window, `height` high at the screen's top left,
// shows the page painted from top to bottom. After a resize the window first shows its own
// grey where the page has not been painted again yet, for several frames of the page and
// paints of the window: only the shot itself tells, by the page's margin showing the same
// colour at the window's top and bottom.
bool capture_painted_window(const std::string& png_path, int height) {
  return pump_until([&] {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    return testing::capture_screen_colors(png_path) > 16 &&
           pixel_color(png_path, 5, 5) == pixel_color(png_path, 5, height - 5);
  });
}

void watch_the_fit(FitProbe& probe) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = find_web_view(&window)) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return probe.settings_path_call.has_value(); }));
  const gint64 held_until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  pump_until([&] {
    gtk_window_get_size(window, &probe.width, &probe.height);
    return probe.height != 820 || g_get_monotonic_time() > held_until;
  });
  invoke_handler(*probe.settings_path_call);
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  ASSERT_EQ(evaluate(view, "document.documentElement.lang"), probe.language);
  const auto fitted = [&] {
    probe.content_height = std::stoi(evaluate(
        view, "Math.ceil([...document.querySelectorAll('main button')].at(-1).getBoundingClientRect().bottom + 16)"));
    gtk_window_get_size(window, &probe.width, &probe.height);
    return probe.height == std::clamp(probe.content_height + 20, 680, 900);
  };
  pump_until(fitted);
  // The page's font stack resolves to DejaVu Sans with the tests' fontconfig, whatever else the
  // machine has: a text is as wide in the page's font as in DejaVu Sans.
  probe.drawn_in_dejavu_sans = evaluate(
      view,
      "(() => { const c = document.createElement('canvas').getContext('2d');"
      "const width = (family) => { c.font = '14px ' + family; return c.measureText('Ausgabeeinstellungen').width; };"
      "return width(getComputedStyle(document.body).fontFamily) === width('\"DejaVu Sans\"'); })()");
  if (const char* folder = std::getenv("TOSVIK_WINDOW_SHOTS"); folder != nullptr && *folder != '\0') {
    std::filesystem::create_directories(folder);
    const std::string shot = std::string(folder) + "/window-fitted-" + probe.language + ".png";
    EXPECT_TRUE(capture_painted_window(shot, probe.height)) << shot;
  }
  probe.finished = true;
  gtk_window_close(window);
}

// The window opens at its configured 760 x 820 and then takes the height of what the page
// shows plus 20, within 680 to 900: a page shorter than the window shrinks it. The page is
// measured in the language of its saved settings, also when they come after the fit's wait.
TEST(PageInWindow, TakesTheHeightOfThePageContentInItsSavedLanguage) {
  for (const std::string language : {"en", "de", "fr"}) {
    SCOPED_TRACE(language);
    const PageSettings settings({{"language", language}, {"theme", "light"}});
    FitProbe probe;
    probe.language = language;
    Application app;
    app.plugin(std::make_unique<SettingsStorePlugin>())
        .plugin(std::make_unique<DialogPlugin>())
        .plugin(std::make_unique<ShellPlugin>())
        .invoke_handler([&probe](CommandCall& call) {
          if (call.name == "get_settings_path" && !probe.settings_path_asked) {
            probe.settings_path_asked = true;
            probe.settings_path_call = std::move(call);
            return true;
          }
          return invoke_handler(call);
        });
    const auto context = build_app_context();
    ASSERT_TRUE(context) << context.error().message;
    g_idle_add_once([](gpointer data) { watch_the_fit(*static_cast<FitProbe*>(data)); }, &probe);
    EXPECT_EQ(app.run(*context), 0);
    ASSERT_TRUE(probe.finished);

    EXPECT_LT(probe.content_height, 800) << "the page's content should be shorter than the window it opens in";
    EXPECT_EQ(probe.width, 760);
    EXPECT_EQ(probe.height, std::clamp(probe.content_height + 20, 680, 900));
    EXPECT_EQ(probe.drawn_in_dejavu_sans, "true");
  }
}

// A folder of large photos whose conversion takes a while, each a PNG of random noise that
// stays large as PNG.
struct LargePhotos {
  static constexpr int kCount = 24;
  std::filesystem::path root;
  std::vector<std::string> files;

  LargePhotos() {
    char name[] = "/tmp/tosvik-close-XXXXXX";
    root = mkdtemp(name);
    const std::filesystem::path first = root / "photo_00.png";
    const std::string make = "convert -size 2000x2000 xc: +noise Random -depth 8 " + quoted(first);
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    for (int i = 0; i < kCount; ++i) {
      const std::filesystem::path file = root / fmt::format("photo_{:02}.png", i);
      if (i > 0) std::filesystem::copy_file(first, file);
      files.push_back(file.string());
    }
  }
  ~LargePhotos() { std::filesystem::remove_all(root); }
  LargePhotos(const LargePhotos&) = delete;
  LargePhotos& operator=(const LargePhotos&) = delete;

  std::filesystem::path output_folder() const { return root / "PNG_fmt"; }
};

// Whether this process has a file open in `folder`: an output being written.
bool writing_into(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(folder.string() + "/")) return true;
  }
  return false;
}

json png_conversion_request(const std::vector<std::string>& files) {
  json req = testing::conversion_request(files, {2000}, "png");
  req["format_only"] = true;
  req["overwrite_policy"] = "rename";
  return req;
}

struct CloseProbe {
  const LargePhotos* photos = nullptr;
  bool closed_while_writing = false;
};

void close_during_a_run(CloseProbe& probe) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = find_web_view(&window)) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  const json call = {
      {"id", 3001}, {"cmd", "resize_images"}, {"args", {{"req", png_conversion_request(probe.photos->files)}}}};
  evaluate(view, "window.__tosvikHost.send(" + json(call.dump()).dump() + "); true");
  probe.closed_while_writing = pump_until([&] { return writing_into(probe.photos->output_folder()); });
  gtk_window_close(window);
}

bool is_whole_png(const std::filesystem::path& path) {
  static constexpr std::string_view kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  std::ifstream file(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return bytes.starts_with("\x89PNG") && bytes.ends_with(kEnd);
}

// Closing the window in the middle of a run cancels the job, and the event loop ends only once
// the job has: the files in work are finished, and nothing half-written is left.
TEST(PageInWindow, ClosingTheWindowCancelsTheRunAndWaitsForTheFilesInWork) {
  const PageSettings settings({{"language", "en"}, {"theme", "light"}});
  const LargePhotos photos;
  CloseProbe probe{.photos = &photos};
  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler([](CommandCall& call) { return invoke_handler(call); });
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once([](gpointer data) { close_during_a_run(*static_cast<CloseProbe*>(data)); }, &probe);
  EXPECT_EQ(app.run(*context), 0);
  ASSERT_TRUE(probe.closed_while_writing) << "no output was being written";

  auto next_job = begin_resize_job();
  EXPECT_TRUE(next_job) << "the run still goes on after the window closed: " << next_job.error().message;
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(photos.output_folder())) {
    outputs.push_back(entry.path().filename());
    EXPECT_TRUE(is_whole_png(entry.path())) << entry.path();
  }
  EXPECT_FALSE(outputs.empty());
  EXPECT_LT(outputs.size(), static_cast<std::size_t>(LargePhotos::kCount)) << "the run was not cancelled";
  for (const std::string& name : outputs) EXPECT_TRUE(name.starts_with("photo_") && name.ends_with(".png")) << name;
}

}  // namespace
}  // namespace tosvik
