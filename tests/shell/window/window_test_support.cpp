/*
 * Gives the window tests their shared helpers: a main-loop pump with a 20-second deadline, script
 * evaluation in the web view, lookup of the open window's web view, temporary photo folders and
 * settings files that undo themselves in their destructors, screen captures measured by colour
 * count, and XTest key input. `evaluate` starts WebKit's asynchronous call and then leans on
 * `pump_until` until `on_evaluated` marks it finished. Key counting needs `count_key_presses`
 * first: it installs `count_press` as GDK's event handler, and the key functions drain the main
 * loop after each fake event so that `presses_of` sees it.
 */
#include "window_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tosvik::testing {
namespace {

// Lives on `evaluate`'s stack and is filled by `on_evaluated`; `value` stays empty when the script
// fails.
struct Evaluation {
  bool finished = false;
  std::string value;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  // With no error pointer, a failed script only yields null, and `finished` is still set below so
  // the pump ends.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    gchar* text = jsc_value_to_string(value);
    evaluation->value = text;
    g_free(text);
    g_object_unref(value);
  }
  evaluation->finished = true;
}

// By hardware key code, which is the X key code.
std::array<int, 256> presses_seen = {};

// Replaces GTK's own event handler, so each event must be passed on to `gtk_main_do_event` or the
// program would stop receiving input.
void count_press(GdkEvent* event, gpointer) {
  // The hardware key code is 16 bits wide; the bound keeps it inside the 256-entry array.
  if (event->type == GDK_KEY_PRESS && event->key.hardware_keycode < presses_seen.size()) {
    ++presses_seen[event->key.hardware_keycode];
  }
  gtk_main_do_event(event);
}

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// GDK's key values are X's key symbols.
KeyCode code_of(unsigned key) { return XKeysymToKeycode(x_display(), key); }

// Sends the key event and lets GTK handle what it brought.
void fake_key_code(unsigned code, bool press) {
  XTestFakeKeyEvent(x_display(), code, press ? True : False, CurrentTime);
  // Waits until the server has taken the fake event before draining.
  XSync(x_display(), False);
  // About 20 rounds with a 1 ms pause each, so events that arrive after the sync still reach GTK
  // before returning.
  for (int turn = 0; turn < 20; ++turn) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

}  // namespace

// Returns what was read so far, or empty when `popen` fails; the command's exit status is not
// looked at.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

PhotoCopies::PhotoCopies(const char* name_template, int count, const std::string& options,
                         const std::string& extension) {
  std::string name = name_template;
  // The template must end in XXXXXX, which `mkdtemp` fills in place inside `name`'s buffer.
  root = mkdtemp(name.data());
  // For example, i = 7 with "jpg" gives root/photo_007.jpg.
  const auto photo = [&](int i) { return root / fmt::format("photo_{:03}.{}", i, extension); };
  const std::string make = "convert " + options + " " + quoted(photo(0));
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  // Only photo_000 is made by convert; the rest are byte copies of it.
  for (int i = 1; i < count; ++i) std::filesystem::copy_file(photo(0), photo(i));
}

PhotoCopies::~PhotoCopies() { std::filesystem::remove_all(root); }

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

// The file sits beside the running test executable, found through the Linux `/proc/self/exe` link.
PageSettings::PageSettings(const nlohmann::json& settings)
    : path_(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings.json") {
  std::ifstream before(path_, std::ios::binary);
  // `had_` stays empty when no file existed, which tells the destructor to remove the file instead
  // of restoring it.
  if (before) had_ = std::string{std::istreambuf_iterator<char>(before), std::istreambuf_iterator<char>()};
  std::ofstream(path_, std::ios::trunc) << settings.dump(2);
}

PageSettings::~PageSettings() {
  if (had_) {
    std::ofstream(path_, std::ios::trunc | std::ios::binary) << *had_;
  } else {
    std::filesystem::remove(path_);
  }
}

void count_key_presses() {
  gdk_event_handler_set(count_press, nullptr, nullptr);
  // Held keys repeat only with auto-repeat on.
  XAutoRepeatOn(x_display());
}

void press_key(unsigned key) { fake_key_code(code_of(key), true); }

void release_key(unsigned key) { fake_key_code(code_of(key), false); }

void tap_key_code(unsigned code) {
  fake_key_code(code, true);
  fake_key_code(code, false);
}

// The count runs from `count_key_presses` onward and is never reset.
int presses_of(unsigned key) { return presses_seen[code_of(key)]; }

int capture_screen_colors(const std::string& png_path) {
  // A failed capture counts as 0 colours.
  if (std::system(("import -window root '" + png_path + "'").c_str()) != 0) return 0;
  FILE* colors = popen(("identify -format %k '" + png_path + "'").c_str(), "r");
  if (colors == nullptr) return 0;
  int count = 0;
  // Output that is not a number also gives 0.
  if (std::fscanf(colors, "%d", &count) != 1) count = 0;
  pclose(colors);
  return count;
}

// `done` is checked before each round, so a condition that already holds returns true at once;
// each round handles at most one pending event without blocking.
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
  // A length of -1 means the script is null-terminated. `evaluation` is on the stack, so the pump
  // below must wait for the callback before returning.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, &evaluation);
  // On a timeout the failure is recorded and the empty value is returned.
  EXPECT_TRUE(pump_until([&] { return evaluation.finished; })) << script;
  return evaluation.value;
}

WebKitWebView* find_web_view(GtkWindow** window) {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* it = toplevels; it != nullptr && view == nullptr; it = it->next) {
    // Only a toplevel whose direct child is the web view counts.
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
