#pragma once
// Helpers for the tests that open the real window on a display (Xvfb in CI).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tosvik::testing {

// Captures the whole screen with ImageMagick's import into `png_path`; returns the number of
// distinct colours in it (0 when the capture failed).
int capture_screen_colors(const std::string& png_path);

// Runs the main loop until `done` holds or 20 seconds have passed.
bool pump_until(const std::function<bool()>& done);

// The page's value of `script`, as text.
std::string evaluate(WebKitWebView* view, const std::string& script);

// The web view of the open window and, through `window`, that window; null while none is open.
WebKitWebView* find_web_view(GtkWindow** window);

}  // namespace tosvik::testing
