// The real application in this process: the page from the embedded assets in the real window,
// its calls through the bridge, the window's size rules, and the end of the event loop when the
// window closes.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/application.hpp"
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
      {{"id", 1}, {"cmd", "get_settings_path"}, {"args", json::object()}},
      {{"id", 2}, {"cmd", "window.set_title"}, {"args", {{"title", "x"}}}},
      {{"id", 3}, {"cmd", "store.load"}, {"args", {{"path", not_json_settings_file()}}}},
      {{"id", 4}, {"cmd", "app.version"}, {"args", json::object()}},
      {{"id", 5}, {"cmd", "window.inner_size"}, {"args", json::object()}},
  };
  std::string script = "window.__answers = []; window.__tosvikHost.onmessage = m => window.__answers.push(JSON.parse(m));"
                       "window.__tosvikHost.send('{\"id\": 9, \"cmd\": 7}');";
  for (const auto& call : calls) script += "window.__tosvikHost.send(" + json(call.dump()).dump() + ");";
  evaluate(view, script + "true");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "window.__answers.length") == "6"; }));
  probe.answers = json::parse(evaluate(view, "JSON.stringify(window.__answers)"));

  evaluate(view, "fetch('/assets/no-such-file.js').then(r => window.__status = String(r.status)); true");
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "window.__status || ''") != ""; }));
  probe.not_found_status = evaluate(view, "window.__status");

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
        if (call.name != "get_settings_path") return false;
        probe.calls.push_back(call.name);
        call.responder->resolve(R"("/opt/tosvik/settings.json")");
        return true;
      });
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once([](gpointer data) { exercise_window(*static_cast<Probe*>(data)); }, &probe);
  EXPECT_EQ(app.run(*context), 0);
  ASSERT_TRUE(probe.finished);

  EXPECT_EQ(probe.page_header, "Tosvikv1.2.4");
  // The page's own settings load and the call above.
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"get_settings_path", "get_settings_path"}));
  std::map<int, json> answers;
  for (const auto& answer : probe.answers) answers[answer["id"].get<int>()] = answer;
  const std::map<int, json> expected = {
      {1, {{"id", 1}, {"ok", "/opt/tosvik/settings.json"}}},
      {2, {{"id", 2}, {"err", "framework command window.set_title is not allowed"}}},
      {4, {{"id", 4}, {"ok", "1.2.4"}}},
      {5, {{"id", 5}, {"ok", {{"width", probe.width}, {"height", probe.height}}}}},
      {9, {{"id", 9}, {"err", "malformed message from the page: `cmd` must be a string"}}},
  };
  for (const auto& [id, answer] : expected) EXPECT_EQ(answers[id], answer) << id;
  ASSERT_TRUE(answers[3].contains("err")) << answers[3];
  EXPECT_TRUE(answers[3]["err"].get<std::string>().ends_with(": is not valid JSON")) << answers[3];
  EXPECT_EQ(probe.not_found_status, "404");
  EXPECT_EQ(probe.width, 760);
  EXPECT_GE(probe.height, 680);
  EXPECT_LE(probe.height, 900);
  EXPECT_EQ(probe.shrunk_width, 680);
  EXPECT_EQ(probe.shrunk_height, 620);
  EXPECT_GT(probe.screen_colors, 16) << "the screen looks blank";
}

}  // namespace
}  // namespace tosvik
