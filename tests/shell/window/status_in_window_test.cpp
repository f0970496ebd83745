// What a screen reader is given of a long run in the real window: 300 photos dropped onto it,
// converted at once. The run prints when it starts and ends, so that a listener on the
// accessibility bus (tests/scripts/status_announcements.py) can count what the page's status
// regions sent meanwhile. How many a second depends on the machine: the case runs on request
// only (TOSVIK_STATUS_RUN set), as a measurement.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "shell/application.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"
#include "shell/window.hpp"
#include "window_test_support.hpp"

namespace tosvik {
namespace {

using testing::evaluate;
using testing::pump_until;

constexpr int kPhotos = 300;

struct ManyPhotos : testing::PhotoCopies {
  ManyPhotos()
      : PhotoCopies("/tmp/tosvik-status-XXXXXX", kPhotos, "-size 2400x1600 xc: +noise Random -quality 90", "jpg") {}
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The main loop for `seconds`.
void pump_for(double seconds) {
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  pump_until([&] { return g_get_monotonic_time() >= until; });
}

bool run_has_ended(WebKitWebView* view) {
  return evaluate(view, "document.querySelector('[data-testid=progress-summary]')?.textContent ?? ''")
      .starts_with(fmt::format("Completed: {} / Skipped: 0 Elapsed", kPhotos));
}

struct Outcome {
  bool started = false;
  bool ended = false;
};

void drop_and_wait(const ManyPhotos& photos, Outcome& outcome, WebKitWebView* view) {
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "!!document.querySelector('select:enabled')") == "true"; }));
  // A listener first looks at the page as it is, before anything changes in it.
  pump_for(3.0);
  say("run: start");
  drop_uri_list_for_testing(view, testing::file_uri(photos.root) + "\r\n");
  outcome.started =
      pump_until([&] { return evaluate(view, "!!document.querySelector('[role=progressbar]')") == "true"; });
  for (int turn = 0; turn < 10 && !outcome.ended; ++turn)
    outcome.ended = pump_until([&] { return run_has_ended(view); });
  say("run: end");
  // Whatever is still to be said of the run comes within this time.
  pump_for(8.0);
  say("run: quiet");
}

TEST(StatusInWindow, ARunOfManyPhotosEndsWithItsResult) {
  if (std::getenv("TOSVIK_STATUS_RUN") == nullptr) GTEST_SKIP() << "set TOSVIK_STATUS_RUN to run";
  const ManyPhotos photos;
  const testing::PageSettings settings({{"autoConvert", true},
                                        {"autoOpenFolder", false},
                                        {"selectedSizes", {400}},
                                        {"suppressUntaggedWarning", true},
                                        {"language", "en"},
                                        {"theme", "light"}});
  struct Run {
    const ManyPhotos* photos;
    Outcome outcome;
  } state{&photos, {}};
  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler(&invoke_handler);
  const auto context = build_app_context();
  ASSERT_TRUE(context) << context.error().message;
  g_idle_add_once(
      [](gpointer data) {
        auto& run = *static_cast<Run*>(data);
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        if (!pump_until([&] { return (view = testing::find_web_view(&window)) != nullptr; })) return;
        drop_and_wait(*run.photos, run.outcome, view);
        // The window closes also when a step failed, so that the case ends.
        gtk_window_close(window);
      },
      &state);
  EXPECT_EQ(app.run(*context), 0);
  EXPECT_TRUE(state.outcome.started) << "the run did not start";
  EXPECT_TRUE(state.outcome.ended) << "the run did not end";
}

}  // namespace
}  // namespace tosvik
