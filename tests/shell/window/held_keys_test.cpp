// A key held down when a native question opens, pressed on the display's keyboard through XTest
// as a person would: its repeats reach the question as presses of that key.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/call_answers.hpp"
#include "shell/native_plugins.hpp"
#include "window_test_support.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tosvik {
namespace {

using testing::pump_until;

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The presses of each key (by hardware key code) that have reached the program's windows: a
// held key's repeats come from the display's own key repeat, as a person's do.
int presses_seen[256] = {};

void count_presses(GdkEvent* event, gpointer) {
  if (event->type == GDK_KEY_PRESS && event->key.hardware_keycode < 256) ++presses_seen[event->key.hardware_keycode];
  gtk_main_do_event(event);
}

KeyCode code_of(KeySym key) { return XKeysymToKeycode(x_display(), key); }

void pump_pending() {
  for (int turn = 0; turn < 20; ++turn) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  }
}

// Presses or releases `key` on the display's keyboard and lets GTK see it.
void fake_key(KeySym key, bool press) {
  XTestFakeKeyEvent(x_display(), code_of(key), press ? True : False, CurrentTime);
  XSync(x_display(), False);
  pump_pending();
}

// Waits until the display has repeated the held `key` `count` times.
void wait_for_repeats(KeySym key, int count) {
  const int until = presses_seen[code_of(key)] + count;
  EXPECT_TRUE(pump_until([&] { return presses_seen[code_of(key)] >= until; })) << "the key does not repeat";
}

GtkWindow* open_question() {
  GtkWindow* question = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) question = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return question;
}

// A window that has the keyboard, as the program's window has when Convert is pressed.
struct FocusedWindow {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  FocusedWindow() {
    gtk_widget_show(widget);
    gtk_window_present(GTK_WINDOW(widget));
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(widget)); }));
  }
  ~FocusedWindow() { gtk_widget_destroy(widget); }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;
};

// Asks the question of existing outputs, whose default button is Overwrite, while the test
// holds the keys; returns where its answer will be kept.
std::unique_ptr<std::optional<Answer>> ask_overwrite(DialogPlugin& dialogs) {
  auto answer = std::make_unique<std::optional<Answer>>();
  CommandCall call{"ask",
                   {{"message", "Existing output files: 1. Overwrite them?"},
                    {"title", "Existing output files"},
                    {"kind", "warning"},
                    {"okLabel", "Overwrite"},
                    {"cancelLabel", "Rename"}},
                   std::make_unique<testing::KeepingResponder>(*answer)};
  EXPECT_TRUE(dialogs.handle(call));
  // The display has no window manager to give the question the keyboard: the test does.
  EXPECT_TRUE(pump_until([] { return open_question() != nullptr; }));
  gtk_window_present(open_question());
  EXPECT_TRUE(pump_until([] { return gtk_window_is_active(open_question()); }));
  return answer;
}

class HeldKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gdk_event_handler_set(count_presses, nullptr, nullptr);
    XAutoRepeatOn(x_display());
  }
  void TearDown() override {
    // Nothing stays down for the next case, and no question stays open.
    for (const KeySym key : {XK_Return, XK_space, XK_Escape}) fake_key(key, false);
    if (GtkWindow* question = open_question()) gtk_widget_destroy(GTK_WIDGET(question));
  }
  DialogPlugin dialogs;
};

// The repeats of Return, Space or Escape held from before the question would choose Overwrite
// (the default and focused button), the focused button or Rename (closing). None answers;
// after the release, the next press does.
TEST_F(HeldKeys, AKeyDownWhenTheQuestionOpensAnswersNothingUntilItIsReleased) {
  const struct {
    KeySym key;
    const char* answer;
  } cases[] = {{XK_Return, "true"}, {XK_space, "true"}, {XK_Escape, "false"}};
  for (const auto& held : cases) {
    SCOPED_TRACE(XKeysymToString(held.key));
    const FocusedWindow window;
    fake_key(held.key, true);
    const auto answer = ask_overwrite(dialogs);
    wait_for_repeats(held.key, 5);
    fake_key(held.key, false);
    EXPECT_FALSE(answer->has_value()) << "the held key answered " << testing::answer_text(**answer);
    ASSERT_NE(open_question(), nullptr) << "the held key closed the question";

    fake_key(held.key, true);
    fake_key(held.key, false);
    ASSERT_TRUE(pump_until([&] { return answer->has_value(); })) << "the next press did not answer";
    EXPECT_EQ(testing::answer_text(**answer), held.answer);
  }
}

// A key pressed while the question is open is an answer at once, also one that another key
// held from before is still down beside.
TEST_F(HeldKeys, AKeyPressedWhileTheQuestionIsOpenAnswersIt) {
  const FocusedWindow window;
  fake_key(XK_space, true);
  const auto answer = ask_overwrite(dialogs);
  fake_key(XK_Return, true);
  ASSERT_TRUE(pump_until([&] { return answer->has_value(); }));
  EXPECT_EQ(testing::answer_text(**answer), "true");
}

}  // namespace
}  // namespace tosvik
