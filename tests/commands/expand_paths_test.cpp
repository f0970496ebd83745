/*
 * Tests for `expand_paths`, which turns dropped files and folders into a sorted list of supported
 * image paths. Most checks go through the command dispatcher and compare the parsed JSON answer
 * with a list built by `files`. The folder tests cover listing only one level deep, dropping links
 * to folders and dangling links, replacing bytes that are not valid UTF-8, sorting by bytes and
 * removing repeats. Other tests cover skipped output-folder names, NUL bytes and unreadable
 * folders. The last test calls `is_supported_input` and `is_heic_input` directly with bare path
 * strings.
 */
#include "commands/path_expansion.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/recording_host.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh folder below the test directory, readable by every user.
std::string fresh_folder(const std::string& name) { return testing::fresh_folder("expand-" + name); }

// The temporary stream is closed at the end of the statement, so the one-byte file exists once the
// call returns.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// The ExpandResult JSON of expand_paths over `paths`, through the dispatcher.
json expand(const std::vector<std::string>& paths) {
  // A failed answer is reported with its text, but parsing still follows, so an error text that is
  // not JSON makes the parse throw.
  const Answer answer = testing::call("expand_paths", {{"paths", paths}});
  EXPECT_TRUE(answer) << testing::answer_text(answer);
  return json::parse(testing::answer_text(answer));
}

// `heic_count` is fixed at 0 in every expected answer, even where a `.HEIC` file is listed.
json files(std::initializer_list<std::string> paths) { return {{"files", paths}, {"heic_count", 0}}; }

TEST(ExpandPaths, ListsSupportedFilesDirectlyInsideAFolder) {
  const std::string dir = fresh_folder("listing");
  // Only names with a non-empty stem and a supported last extension are kept: `.hidden.jpg` is
  // kept, while `.jpg`, `photo.`, `noext` and `x.tiff.bak` are not.
  for (const char* name : {"a.JPG", "b.txt", ".hidden.jpg", ".jpg", "photo.", "photo.HEIC", "noext", "x.tiff.bak"}) {
    touch(dir + "/" + name);
  }
  // The file in the subfolder stays out of the expected list, so listing does not go into
  // subfolders.
  fs::create_directories(dir + "/c");
  touch(dir + "/c/d.png");
  fs::create_directories(dir + "/folder.png");  // a folder with an image's name is no file
  // A link to a file is listed under the link's own path, the dangling link is dropped and the
  // linked folder is not followed.
  fs::create_symlink(dir + "/a.JPG", dir + "/link.jpg");
  fs::create_symlink(dir + "/missing.jpg", dir + "/dangling.jpg");
  fs::create_symlink(dir + "/c", dir + "/linked_folder");
  touch(dir + "/\xff.png");  // not valid UTF-8: listed with U+FFFD in place of the byte

  // The expected order is byte order: `.` (0x2E) sorts before `a`, then `l`, then `p`, and the
  // replacement bytes EF BF BD sort last.
  EXPECT_EQ(expand({dir}), files({dir + "/.hidden.jpg", dir + "/a.JPG", dir + "/link.jpg", dir + "/photo.HEIC",
                                  dir + "/\xEF\xBF\xBD.png"}));
}

TEST(ExpandPaths, KeepsDroppedFilesByNameAndPassesOverTheRest) {
  const std::string dir = fresh_folder("files");
  for (const char* name : {"a.jpg", ".jpg", "photo.", "photo.HEIC", "b.txt", "c.Avif", "d.heif"})
    touch(dir + "/" + name);
  // Missing files, relative paths and unsupported names are dropped without an error. The rest
  // comes back sorted, with `c.Avif` before `photo.HEIC` because `c` (0x63) is below `p` (0x70).
  EXPECT_EQ(expand({dir + "/a.jpg", dir + "/.jpg", dir + "/photo.", dir + "/photo.HEIC", dir + "/b.txt",
                    dir + "/c.Avif", dir + "/d.heif", dir + "/none.jpg", "relative/none.png"}),
            files({dir + "/a.jpg", dir + "/c.Avif", dir + "/d.heif", dir + "/photo.HEIC"}));
  EXPECT_EQ(expand({"/nonexistent/a.jpg", "/nonexistent/b"}), files({}));
  // An empty input gives an empty list, not an error.
  EXPECT_EQ(expand({}), files({}));
}

// In byte order `B` (0x42) < `_` (0x5F) < `a` (0x61) < `写` (lead byte 0xE5). Each file is listed
// once, though it is reached through its own path and through the folder given twice.
TEST(ExpandPaths, SortsByBytesAndRemovesRepeats) {
  const std::string dir = fresh_folder("order");
  for (const char* name : {"B.jpg", "a.jpg", "写真.jpg", "_.jpg"}) touch(dir + "/" + name);
  // The folder written as in the file's path, and once more with a trailing separator.
  EXPECT_EQ(expand({dir + "/写真.jpg", dir + "/a.jpg", dir, dir + "/", dir + "/B.jpg"}),
            files({dir + "/B.jpg", dir + "/_.jpg", dir + "/a.jpg", dir + "/写真.jpg"}));
}

TEST(ExpandPaths, PassesOverFoldersNamedLikeOutputFolders) {
  struct Case {
    const char* name;
    bool passed_over;
  };
  // The table shows the rule: a name is passed over when it is digits followed by `px`, alone or
  // after an underscore, or when it ends in `_fmt`. Letter case counts, so `JPEG_1920PX` and
  // `JPEG_FMT` are listed.
  const Case cases[] = {
      {"JPEG_1920px", true}, {"photos_1920px", true}, {"1920px", true},        {"1px", true},
      {"x_0px", true},       {"_fmt", true},          {"WebP_fmt", true},      {"JPEG_fmt", true},
      {"1920pxx", false},    {"fmt", false},          {"px", false},           {"_px", false},
      {"a1920px", false},    {"JPEG_1920PX", false},  {"JPEG_1920px2", false}, {"JPEG_FMT", false},
  };
  const std::string parent = fresh_folder("output-names");
  for (const Case& c : cases) {
    const std::string dir = parent + "/" + c.name;
    fs::create_directories(dir);
    touch(dir + "/a.jpg");
    EXPECT_EQ(is_output_folder_name(c.name), c.passed_over) << c.name;
    // The predicate and the full expansion must agree for every name.
    EXPECT_EQ(expand({dir}), c.passed_over ? files({}) : files({dir + "/a.jpg"})) << c.name;
  }
  // Only the folder's own name counts, not the names above it.
  const std::string nested = parent + "/JPEG_1920px/inner";
  fs::create_directories(nested);
  touch(nested + "/b.png");
  EXPECT_EQ(expand({nested}), files({nested + "/b.png"}));
}

TEST(ExpandPaths, PassesOverPathsThatHoldANulByte) {
  // The system would see only what stands before the byte: a readable file or a folder.
  const std::string dir = fresh_folder("nul");
  touch(dir + "/a.jpg");
  // The three paths with a NUL byte are dropped, and only the plain path to the same file is kept.
  EXPECT_EQ(expand({testing::with_nul(dir + "/a.jpg", ".jpg"), testing::with_nul(dir, "/x"), testing::with_nul(dir, ""),
                    dir + "/a.jpg"}),
            files({dir + "/a.jpg"}));
}

TEST(ExpandPaths, PassesOverAFolderItCannotList) {
  const std::string dir = fresh_folder("unreadable");
  const std::string locked = dir + "/locked";
  fs::create_directories(locked);
  touch(locked + "/a.jpg");
  touch(dir + "/b.jpg");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Every user gets search access to the temp directory, so the unprivileged child can reach
  // `b.jpg`.
  chmod(testing::temp_dir().c_str(), 0755);
  // The check runs as an unprivileged user because root is not held back by permission bits. It
  // calls `expand_paths` directly and reports through its exit status, where 0 means the result
  // matched.
  const int status = testing::exit_status_as_unprivileged_user([&] {
    const ExpandResult result = expand_paths({locked, dir + "/b.jpg"});
    return result.files == std::vector<std::string>{dir + "/b.jpg"} && result.heic_count == 0 ? 0 : 1;
  });
  // Permissions are restored so the locked folder can be listed and deleted again.
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(status, 0);
}

TEST(InputFileTests, DecideByExtensionOnly) {
  struct Case {
    const char* path;
    bool supported;
    bool heic;
  };
  // Only the last extension counts, and case is ignored. `heic` and `heif` are both supported and
  // HEIC, while `heics` and `gif` are neither. A dot in a folder name, a `..` component, a bare
  // `/` or a non-ASCII extension byte never counts.
  const Case cases[] = {
      {"a.jpg", true, false},       {"a.JPEG", true, false},      {"a.tif", true, false},  {"a.TiFf", true, false},
      {"a.png", true, false},       {"a.webp", true, false},      {"a.avif", true, false}, {"a.HEIC", true, true},
      {"a.heif", true, true},       {"a.heics", false, false},    {"a.gif", false, false}, {".jpg", false, false},
      {"photo.", false, false},     {"dir.jpg/..", false, false}, {"/", false, false},     {"a.\xff", false, false},
      {"/x.d/plain", false, false}, {"a.jpg.txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_supported_input(c.path), c.supported) << c.path;
    EXPECT_EQ(is_heic_input(c.path), c.heic) << c.path;
  }
}

}  // namespace
}  // namespace tosvik
