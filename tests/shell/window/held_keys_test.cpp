// A key held down when a native question opens, pressed on the display's keyboard through XTest
// as a person would: its repeats reach the question as presses of that key.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/call_answers.hpp"
#include "shell/application.hpp"
#include "shell/keys_down.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"
#include "shell/window.hpp"
#include "window_test_support.hpp"

namespace tosvik {
namespace {

using testing::press_key;
using testing::presses_of;
using testing::pump_until;
using testing::release_key;

// Waits until the display has repeated the held `key` `count` times.
void wait_for_repeats(unsigned key, int count) {
  const int until = presses_of(key) + count;
  EXPECT_TRUE(pump_until([&] { return presses_of(key) >= until; })) << "the key does not repeat";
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
    testing::count_key_presses();
  }
  void TearDown() override {
    // Nothing stays down for the next case, and no question stays open.
    for (const unsigned key : {GDK_KEY_Return, GDK_KEY_space, GDK_KEY_Escape}) release_key(key);
    if (GtkWindow* question = open_question()) gtk_widget_destroy(GTK_WIDGET(question));
  }
  DialogPlugin dialogs;
};

// The repeats of Return, Space or Escape held from before the question would choose Overwrite
// (the default and focused button), the focused button or Rename (closing). None answers;
// after the release, the next press does.
TEST_F(HeldKeys, AKeyDownWhenTheQuestionOpensAnswersNothingUntilItIsReleased) {
  const struct {
    unsigned key;
    const char* answer;
  } cases[] = {{GDK_KEY_Return, "true"}, {GDK_KEY_space, "true"}, {GDK_KEY_Escape, "false"}};
  for (const auto& held : cases) {
    SCOPED_TRACE(gdk_keyval_name(held.key));
    const FocusedWindow window;
    press_key(held.key);
    const auto answer = ask_overwrite(dialogs);
    wait_for_repeats(held.key, 5);
    release_key(held.key);
    EXPECT_FALSE(answer->has_value()) << "the held key answered " << testing::answer_text(**answer);
    ASSERT_NE(open_question(), nullptr) << "the held key closed the question";

    press_key(held.key);
    release_key(held.key);
    ASSERT_TRUE(pump_until([&] { return answer->has_value(); })) << "the next press did not answer";
    EXPECT_EQ(testing::answer_text(**answer), held.answer);
  }
}

// A key pressed while the question is open is an answer at once, also one that another key
// held from before is still down beside.
TEST_F(HeldKeys, AKeyPressedWhileTheQuestionIsOpenAnswersIt) {
  const FocusedWindow window;
  press_key(GDK_KEY_space);
  const auto answer = ask_overwrite(dialogs);
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(pump_until([&] { return answer->has_value(); }));
  EXPECT_EQ(testing::answer_text(**answer), "true");
}

// The whole program in its window: photos whose outputs already exist, so that Convert raises
// the native question of existing outputs, and a run long enough for keys to reach Stop.
struct RunPhotos : testing::PhotoCopies {
  static constexpr int kCount = 48;
  RunPhotos() : PhotoCopies("/tmp/tosvik-keys-XXXXXX", kCount, "-size 3000x2000 xc: +noise Random -depth 8", "png") {}
};

struct KeyProbe {
  const RunPhotos* photos = nullptr;
  void (*keys)(KeyProbe&, WebKitWebView*) = nullptr;  // what the user does after a first run
  std::map<std::string, int> calls;                   // by command, what reached the back end
  int repeats_at_the_question = 0;                    // presses of the held Enter while the question was open
  bool question_open_after_holding = false;
  int repeats_at_the_run = 0;                    // presses of the still held Enter once the run had begun
  std::string summary;                           // the progress panel after that run
  std::vector<double> space_after_hand_over_ms;  // when each Space was sent, after Start took the focus
  int starts_after_space = 0;
  std::map<std::string, int> enter_acted;  // by how the question before was answered, presses that started a run
  std::map<std::string, int> enter_tries;
  std::map<unsigned, std::string> key_names;  // by X key code, the names the page's keydowns gave
  bool finished = false;
};

// The button of `widget` labelled `label`, or null.
GtkWidget* button_labelled(GtkWidget* widget, const char* label) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = button_labelled(GTK_WIDGET(it->data), label);
  }
  g_list_free(children);
  return found;
}

// The button of `widget` labelled `label`, clicked as with the pointer. It is found first and
// clicked after: a click that answers a question destroys the question's widgets.
void click_button(GtkWidget* widget, const char* label) {
  GtkWidget* button = button_labelled(widget, label);
  ASSERT_NE(button, nullptr) << "no button " << label;
  gtk_button_clicked(GTK_BUTTON(button));
}

const char* const kPageHelpers =
    "window.__start = () => [...document.querySelectorAll('button')]"
    "  .find(b => ['\u25b6 Convert', 'Processing\u2026'].includes(b.textContent));"
    "document.addEventListener('focusin', e => {"
    "  if (e.target === window.__start()) window.__startFocusedAt = performance.now(); }, true);"
    "true";

bool focused_is(WebKitWebView* view, const std::string& text) {
  return testing::evaluate(view, "document.activeElement?.textContent ?? ''") == text;
}

// Holds `key` for `seconds` of the display's repeats; returns the presses the windows saw.
int hold_for(unsigned key, double seconds) {
  const int before = presses_of(key);
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  pump_until([&] { return g_get_monotonic_time() >= until; });
  return presses_of(key) - before;
}

bool run_has_ended(WebKitWebView* view) {
  return testing::evaluate(view, "!!document.querySelector('main p[title]')") == "true" &&
         focused_is(view, "\u25b6 Convert");
}

// Enter on Convert, held: the press starts, the question opens, and the held key's repeats
// reach it for a second and a half. Then the user answers with the pointer while the key is
// still down: the run starts, Stop takes the keyboard, and the repeats come back to the page.
void hold_enter_on_convert(KeyProbe& probe, WebKitWebView* view) {
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(pump_until([] { return open_question() != nullptr; }));
  // The display has no window manager to give the question the keyboard: the test does.
  gtk_window_present(open_question());
  probe.repeats_at_the_question = hold_for(GDK_KEY_Return, 1.5);
  probe.question_open_after_holding = open_question() != nullptr;
  if (probe.question_open_after_holding) click_button(GTK_WIDGET(open_question()), "Overwrite");
  pump_until([&] { return focused_is(view, "Stop conversion"); });
  probe.repeats_at_the_run = hold_for(GDK_KEY_Return, 1.0);
  release_key(GDK_KEY_Return);
  ASSERT_TRUE(pump_until([&] { return probe.calls["resize_images"] >= 2 && run_has_ended(view); }));
  probe.summary = testing::evaluate(view, "document.querySelector('[data-testid=progress-summary]').textContent");
}

// Space pressed just as a run ends, when Start has just taken the keyboard from Stop; six
// runs, each started from Convert and answered Overwrite.
void press_space_as_runs_end(KeyProbe& probe, WebKitWebView* view) {
  for (int run = 0; run < 6; ++run) {
    testing::evaluate(view, "window.__start().focus(); window.__start().click(); true");
    ASSERT_TRUE(pump_until([] { return open_question() != nullptr; }));
    click_button(GTK_WIDGET(open_question()), "Overwrite");
    ASSERT_TRUE(pump_until([&] { return focused_is(view, "Stop conversion"); }));
    const int starts = probe.calls["inspect_color_profiles"];
    ASSERT_TRUE(pump_until([&] { return focused_is(view, "\u25b6 Convert"); }));
    probe.space_after_hand_over_ms.push_back(
        std::stod(testing::evaluate(view, "performance.now() - window.__startFocusedAt")));
    press_key(GDK_KEY_space);
    release_key(GDK_KEY_space);
    hold_for(GDK_KEY_space, 0.5);
    probe.starts_after_space += probe.calls["inspect_color_profiles"] != starts;
    // A run started unasked is declined: its question of existing outputs, then that of renaming.
    if (GtkWindow* question = open_question()) {
      click_button(GTK_WIDGET(question), "Rename");
      ASSERT_TRUE(pump_until([] { return open_question() != nullptr; }));
      click_button(GTK_WIDGET(open_question()), "Cancel");
    }
    ASSERT_TRUE(pump_until([&] { return testing::evaluate(view, "window.__start().disabled") == "false"; }));
  }
}

// Enter pressed as a person presses it on Convert where outputs exist: down until the question of
// existing outputs is over the page, and up there. Answers whether the press started a run.
bool press_enter_on_convert() {
  press_key(GDK_KEY_Return);
  const bool asked = pump_until([] { return open_question() != nullptr; });
  if (asked) {
    // The display has no window manager to give the question the keyboard: the test does.
    gtk_window_present(open_question());
    EXPECT_TRUE(pump_until([] { return gtk_window_is_active(open_question()); }));
  }
  release_key(GDK_KEY_Return);
  return asked;
}

// The question is answered Overwrite with the pointer or with Enter, pressed as a person presses
// it: the question goes at the press, and the release comes a tenth of a second later. Then the
// window has the keyboard back, as a window manager gives it when the question has gone.
void answer_overwrite(GtkWindow* window, bool with_enter) {
  if (with_enter) {
    press_key(GDK_KEY_Return);
    hold_for(GDK_KEY_Return, 0.1);
    release_key(GDK_KEY_Return);
  } else {
    click_button(GTK_WIDGET(open_question()), "Overwrite");
  }
  EXPECT_TRUE(pump_until([] { return open_question() == nullptr; })) << "the question was not answered";
  gtk_window_present(window);
  EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(window); }));
}

// Runs begun with Enter on Convert, each answered Overwrite, alternately with the pointer and
// with Enter; once a run has ended and Convert has the keyboard again, the user presses Enter
// once, well after the page's grace. A press that does nothing is followed by another, which
// begins the next run.
void press_enter_after_runs_begun_with_enter(KeyProbe& probe, WebKitWebView* view) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  bool asked = press_enter_on_convert();
  for (int run = 0; run < 10; ++run) {
    if (!asked) asked = press_enter_on_convert();
    ASSERT_TRUE(asked) << "a second press of Enter on Convert did not start a run either";
    const bool with_enter = run % 2 == 1;
    const int runs = probe.calls["resize_images"];
    answer_overwrite(window, with_enter);
    ASSERT_TRUE(pump_until([&] { return probe.calls["resize_images"] > runs && run_has_ended(view); }));
    hold_for(GDK_KEY_Return, 1.0);
    asked = press_enter_on_convert();
    const char* answered = with_enter ? "Enter" : "the pointer";
    ++probe.enter_tries[answered];
    probe.enter_acted[answered] += asked;
  }
  if (!asked) return;
  click_button(GTK_WIDGET(open_question()), "Rename");
  ASSERT_TRUE(pump_until([] { return open_question() != nullptr; }));
  click_button(GTK_WIDGET(open_question()), "Cancel");
}

// Each key the window names when it tells the page its keys down, tapped twice on the page (a
// lock key is left as it was); the page's keydowns are kept and go no further.
void tap_every_named_key(KeyProbe& probe, WebKitWebView* view) {
  testing::evaluate(view,
                    "window.__codes = [];"
                    "for (const type of ['keydown', 'keyup']) window.addEventListener(type, e => {"
                    "  if (type === 'keydown') window.__codes.push(e.code);"
                    "  e.preventDefault(); e.stopImmediatePropagation(); }, true);"
                    "true");
  for (unsigned code = 0; code < 256; ++code) {
    if (web_key_name(code).empty()) continue;
    testing::tap_key_code(code);
    testing::tap_key_code(code);
    probe.key_names[code] = testing::evaluate(view, "window.__codes.splice(0).join(' ')");
  }
}

// With photos: drops them and converts them once, so that their outputs exist. Then lets the
// user act.
void convert_then_use_keys(KeyProbe& probe, GtkWindow* window, WebKitWebView* view) {
  ASSERT_TRUE(
      pump_until([&] { return testing::evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  testing::count_key_presses();
  gtk_window_present(window);
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(window); }));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  testing::evaluate(view, kPageHelpers);
  if (probe.photos != nullptr) {
    drop_uri_list_for_testing(view, testing::file_uri(probe.photos->root) + "\r\n");
    ASSERT_TRUE(pump_until([&] { return testing::evaluate(view, "window.__start()?.disabled === false") == "true"; }));
    testing::evaluate(view, "window.__start().focus(); window.__start().click(); true");
    ASSERT_TRUE(pump_until([&] { return probe.calls["resize_images"] == 1 && run_has_ended(view); }));
    // The user comes back to Convert some time after it has taken the keyboard.
    hold_for(GDK_KEY_Return, 1.0);
  }
  probe.keys(probe, view);
  probe.finished = true;
}

// The window closes also when a step fails, so that the test ends.
void exercise_keys(KeyProbe& probe) {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(pump_until([&] { return (view = testing::find_web_view(&window)) != nullptr; }));
  convert_then_use_keys(probe, window, view);
  release_key(GDK_KEY_Return);
  while (GtkWindow* question = open_question()) gtk_widget_destroy(GTK_WIDGET(question));
  gtk_window_close(window);
}

void run_program(KeyProbe& probe) {
  const testing::PageSettings settings({{"autoConvert", false},
                                        {"autoOpenFolder", false},
                                        {"selectedSizes", {400}},
                                        {"suppressUntaggedWarning", true},
                                        {"language", "en"},
                                        {"theme", "light"}});
  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler([&probe](CommandCall& call) {
        ++probe.calls[call.name];
        return invoke_handler(call);
      });
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once([](gpointer data) { exercise_keys(*static_cast<KeyProbe*>(data)); }, &probe);
  EXPECT_EQ(app.run(*context), 0);
}

// Enter held for a second and a half on Convert where outputs exist: the question of existing
// outputs opens and stays open, the user answers it, and the key, still down, leaves the run
// alone: it neither answers the question with its default, Overwrite, nor presses Stop.
TEST(KeysInWindow, EnterHeldOnConvertAnswersNoQuestionAndStopsNoRun) {
  const RunPhotos photos;
  KeyProbe probe{.photos = &photos, .keys = hold_enter_on_convert};
  run_program(probe);
  ASSERT_TRUE(probe.finished);
  std::printf("Enter held: %d presses at the question, which was %s; %d presses at the run; runs %d, stops %d\n",
              probe.repeats_at_the_question, probe.question_open_after_holding ? "still open" : "answered",
              probe.repeats_at_the_run, probe.calls["resize_images"], probe.calls["cancel_resize"]);
  EXPECT_GT(probe.repeats_at_the_question, 5) << "the key did not repeat at the question";
  EXPECT_TRUE(probe.question_open_after_holding) << "the held key answered the question";
  EXPECT_GT(probe.repeats_at_the_run, 5) << "the key did not repeat at the run";
  EXPECT_EQ(probe.calls["cancel_resize"], 0) << "the held key pressed Stop";
  EXPECT_EQ(probe.calls["resize_images"], 2);
  EXPECT_TRUE(probe.summary.starts_with(fmt::format("Completed: {} / Skipped: 0", RunPhotos::kCount))) << probe.summary;
}

// The press of Enter that begins a run is released in the question of existing outputs, where
// neither the page nor the web view sees its release. Once the run has ended and Convert has
// the keyboard again, the next press of Enter is a new press, and starts a run.
TEST(KeysInWindow, EnterOnConvertAfterARunBegunWithEnterStartsARun) {
  const RunPhotos photos;
  KeyProbe probe{.photos = &photos, .keys = press_enter_after_runs_begun_with_enter};
  run_program(probe);
  ASSERT_TRUE(probe.finished);
  for (const auto& [answered, tries] : probe.enter_tries) {
    std::printf("Enter after a run begun with Enter, its question answered with %s: %d of %d presses started a run\n",
                answered.c_str(), probe.enter_acted[answered], tries);
    EXPECT_EQ(probe.enter_acted[answered], tries) << "answered with " << answered;
  }
}

// The window names each key down as the web view names it in the page's key events, so that the
// page can tell which of the keys it holds are still down.
TEST(KeysInWindow, ThePageNamesEachKeyAsTheWindowTellsItIsDown) {
  KeyProbe probe{.keys = tap_every_named_key};
  run_program(probe);
  ASSERT_TRUE(probe.finished);
  EXPECT_FALSE(probe.key_names.empty());
  for (const auto& [code, seen] : probe.key_names) {
    const std::string name(web_key_name(code));
    EXPECT_EQ(seen, name + " " + name) << "X key code " << code;
  }
}

// A press counts as meant for Start only when it comes later than the page's grace after Start
// took the keyboard; how soon it comes here is up to the machine's load, so the test runs on
// request only (TOSVIK_KEY_TIMING set), as a measurement.
TEST(KeysInWindow, SpacePressedJustAsTheRunEndsStartsNoSecondRun) {
  if (std::getenv("TOSVIK_KEY_TIMING") == nullptr) GTEST_SKIP() << "set TOSVIK_KEY_TIMING to run";
  const RunPhotos photos;
  KeyProbe probe{.photos = &photos, .keys = press_space_as_runs_end};
  run_program(probe);
  ASSERT_TRUE(probe.finished);
  std::printf("Space sent after Start took the keyboard (ms): %s; runs started by it: %d of %zu\n",
              fmt::format("{:.0f}", fmt::join(probe.space_after_hand_over_ms, " ")).c_str(), probe.starts_after_space,
              probe.space_after_hand_over_ms.size());
  EXPECT_EQ(probe.starts_after_space, 0);
}

}  // namespace
}  // namespace tosvik
