#include "window_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tosvik::testing {
namespace {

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

}  // namespace

int capture_screen_colors(const std::string& png_path) {
  if (std::system(("import -window root '" + png_path + "'").c_str()) != 0) return 0;
  FILE* colors = popen(("identify -format %k '" + png_path + "'").c_str(), "r");
  if (colors == nullptr) return 0;
  int count = 0;
  if (std::fscanf(colors, "%d", &count) != 1) count = 0;
  pclose(colors);
  return count;
}

bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

std::string evaluate(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, &evaluation);
  EXPECT_TRUE(pump_until([&] { return evaluation.finished; })) << script;
  return evaluation.value;
}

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

}  // namespace tosvik::testing
