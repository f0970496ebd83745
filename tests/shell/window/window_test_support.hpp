#pragma once
// Helpers for the tests that open the real window on a display (Xvfb in CI).

#include <string>

namespace tosvik::testing {

// Captures the whole screen with ImageMagick's import into `png_path`; returns the number of
// distinct colours in it (0 when the capture failed).
int capture_screen_colors(const std::string& png_path);

}  // namespace tosvik::testing
