// Arbitrary bytes through the whole decode step, under the memory budget, with the first
// byte choosing the file name's extension (and whether scaled JPEG decoding is wanted).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pipeline/decode_input.hpp"
#include "pipeline/memory_budget.hpp"

namespace {

const char* const kExtensions[] = {"jpg",  "jpeg", "png",  "webp", "tif", "tiff",
                                   "avif", "heic", "heif", "bmp",  "gif", ""};

// A plain buffer, so that the removal at exit does not depend on the order of destructors.
char created_dir[] = "/tmp/tosvik-fuzz-XXXXXX";

const std::string& work_dir() {
  static const std::string dir = [] {
    if (::mkdtemp(created_dir) == nullptr) std::abort();
    std::atexit([] { ::rmdir(created_dir); });
    return std::string(created_dir);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const char* extension = kExtensions[selector % (sizeof kExtensions / sizeof kExtensions[0])];
  const std::string path = work_dir() + "/input" + (*extension != '\0' ? std::string(".") + extension : "");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  auto reservation = tosvik::reserve_file_memory(path);
  if (reservation) {
    auto decoded = tosvik::decode_input(path, (selector & 0x80) != 0, 64);
    (void)decoded;
  }
  std::remove(path.c_str());
  return 0;
}
