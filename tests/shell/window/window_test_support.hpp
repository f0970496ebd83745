#pragma once
// Helpers for the tests that open the real window on a display (Xvfb in CI).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

// What `command` prints on its standard output.
std::string shell_output(const std::string& command);

// `path` in single quotes, for a shell command.
std::string quoted(const std::filesystem::path& path);

std::string file_uri(const std::filesystem::path& path);

// A new folder of `count` copies of one photo that ImageMagick's convert makes from `options`
// (its size and content, which set how long a run over them lasts), named photo_000.{extension}
// and on; removed with all it holds at the end.
struct PhotoCopies {
  std::filesystem::path root;

  PhotoCopies(const char* name_template, int count, const std::string& options, const std::string& extension);
  ~PhotoCopies();
  PhotoCopies(const PhotoCopies&) = delete;
  PhotoCopies& operator=(const PhotoCopies&) = delete;
};

// The settings the page reads at its start, beside the test program; the file there before is
// put back when the test ends.
class PageSettings {
 public:
  explicit PageSettings(const nlohmann::json& settings);
  ~PageSettings();
  PageSettings(const PageSettings&) = delete;
  PageSettings& operator=(const PageSettings&) = delete;

 private:
  std::filesystem::path path_;
  std::optional<std::string> had_;
};

// The keyboard of the display, through XTest, as a person types: a key held down repeats at the
// display's own rate. Keys are GDK key values. Counting starts with `count_key_presses`, which
// every test that waits for repeats calls once GTK is up.
void count_key_presses();
void press_key(unsigned key);
void release_key(unsigned key);
// Presses and releases the key of X key code `code`.
void tap_key_code(unsigned code);
// The presses of `key` that have reached the program's windows, the display's repeats included.
int presses_of(unsigned key);

}  // namespace tosvik::testing
