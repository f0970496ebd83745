#include "window_test_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace tosvik::testing {

int capture_screen_colors(const std::string& png_path) {
  if (std::system(("import -window root '" + png_path + "'").c_str()) != 0) return 0;
  FILE* colors = popen(("identify -format %k '" + png_path + "'").c_str(), "r");
  if (colors == nullptr) return 0;
  int count = 0;
  if (std::fscanf(colors, "%d", &count) != 1) count = 0;
  pclose(colors);
  return count;
}

}  // namespace tosvik::testing
