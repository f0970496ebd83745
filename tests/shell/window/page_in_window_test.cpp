// The real application in this process: the page from the embedded assets in the real window,
// its calls through the bridge, the window's size rules, and the end of the event loop when the
// window closes.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "shell/asset_table.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"
#include "window_test_support.hpp"

namespace tosvik {
namespace {

using nlohmann::json;

// Runs the main loop until `done` holds or 20 seconds have passed.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct Evaluation {
  bool finished = false;
  std::string value;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    gchar* text = jsc_value_to_string(value);
    evaluation->value = text;
    g_free(text);
    g_object_unref(value);
  }
  evaluation->finished = true;
}

// The page's value of `script`, as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, &evaluation);
  EXPECT_TRUE(pump_until([&] { return evaluation.finished; })) << script;
  return evaluation.value;
}

struct Probe {
  std::vector<std::string> calls;  // what reached the command handler
  json answers;
  std::string not_found_status;
  std::map<std::string, std::pair<std::string, std::string>> served;  // path: content type, body
  std::string page_header;
  int width = 0, height = 0, shrunk_width = 0, shrunk_height = 0;
  int screen_colors = 0;
  bool finished = false;
};

WebKitWebView* find_web_view(GtkWindow** window) {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* it = toplevels; it != nullptr && view == nullptr; it = it->next) {
    GtkWidget* child = GTK_IS_BIN(it->data) ? gtk_bin_get_child(GTK_BIN(it->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      view = WEBKIT_WEB_VIEW(child);
      *window = GTK_WINDOW(it->data);
    }
  }
  g_list_free(toplevels);
  return view;
}

std::string not_json_settings_file() {
  const std::string path = std::string(g_get_tmp_dir()) + "/tosvik-window-test-settings.json";
  std::ofstream(path, std::ios::trunc) << "{not json";
  return path;
}

void exercise_window(Probe& probe) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = find_web_view(&window)) != nullptr; }));
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view) && evaluate(view, "document.querySelector('#root header') !== null") == "true";
  })) << "the page's module script did not render";
  probe.page_header = evaluate(view, "document.querySelector('#root header [data-testid=product]').textContent");
  // Once the page has loaded its settings and fitted the window's height (shortly after it has
  // mounted), it is quiet and its host port can be borrowed.
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  pump_until([&] {
    gtk_window_get_size(window, &probe.width, &probe.height);
    return probe.height != 820;
  });
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  pump_until([&] { return std::chrono::steady_clock::now() > settle; });

  const std::vector<json> calls = {
      {{"id", 1001}, {"cmd", "get_settings_path"}, {"args", json::object()}},
      {{"id", 1002}, {"cmd", "window.set_title"}, {"args", {{"title", "x"}}}},
      {{"id", 1003}, {"cmd", "store.load"}, {"args", {{"path", not_json_settings_file()}}}},
      {{"id", 1004}, {"cmd", "app.version"}, {"args", json::object()}},
      {{"id", 1005}, {"cmd", "window.inner_size"}, {"args", json::object()}},
  };
  std::string script = "window.__answers = []; window.__tosvikHost.onmessage = m => { const a = JSON.parse(m); if (a.id >= 1000) window.__answers.push(a); };"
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

TEST(PageInWindow, PageCallsReachTheBackEndAndTheWindowKeepsItsRules) {
  Probe probe;
  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler([&probe](CommandCall& call) {
        probe.calls.push_back(call.name);
        return invoke_handler(call);
      });
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once([](gpointer data) { exercise_window(*static_cast<Probe*>(data)); }, &probe);
  EXPECT_EQ(app.run(*context), 0);
  ASSERT_TRUE(probe.finished);

  EXPECT_EQ(probe.page_header, "Tosvikv1.2.4");
  EXPECT_NE(std::ranges::find(probe.calls, "get_settings_path"), probe.calls.end());
  std::map<int, json> answers;
  for (const auto& answer : probe.answers) answers[answer["id"].get<int>()] = answer;
  const std::map<int, json> expected = {
      {1001, {{"id", 1001}, {"ok", std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings.json"}}},
      {1002, {{"id", 1002}, {"err", "framework command window.set_title is not allowed"}}},
      {1004, {{"id", 1004}, {"ok", "1.2.4"}}},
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

}  // namespace
}  // namespace tosvik
