#include "shell/dropped_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tosvik {
namespace {

struct UriListCase {
  const char* name;
  std::string list;
  std::vector<std::string> paths;
};

TEST(DroppedPaths, UriListBecomesLocalPaths) {
  const UriListCase cases[] = {
      {"one file", "file:///home/a/photo.jpg\r\n", {"/home/a/photo.jpg"}},
      {"CRLF between entries", "file:///a/1.png\r\nfile:///a/2.png\r\n", {"/a/1.png", "/a/2.png"}},
      {"LF only, no final line end", "file:///a/1.png\nfile:///b", {"/a/1.png", "/b"}},
      {"escaped space", "file:///home/a/my%20photos/x%20y.jpg\r\n", {"/home/a/my photos/x y.jpg"}},
      {"non-ASCII escaped as UTF-8",
       "file:///home/a/%E5%86%99%E7%9C%9F/%C3%A9t%C3%A9.webp\r\n",
       {"/home/a/写真/été.webp"}},
      {"escaped percent and hash", "file:///a/100%25%23.jpg\r\n", {"/a/100%#.jpg"}},
      {"comment lines skipped", "# dragged from somewhere\r\nfile:///a/1.png\r\n#file:///a/2.png\r\n", {"/a/1.png"}},
      {"blank lines skipped", "\r\n\r\nfile:///a/1.png\r\n\r\n", {"/a/1.png"}},
      {"folder", "file:///home/a/photos/\r\n", {"/home/a/photos/"}},
      {"localhost authority", "file://localhost/a/1.png\r\n", {"/a/1.png"}},
      {"web address left out", "https://example.invalid/x.jpg\r\nfile:///a/1.png\r\n", {"/a/1.png"}},
      {"remote host left out", "file://otherhost/a/1.png\r\n", {}},
      {"not a URI left out", "/plain/path.jpg\r\nnonsense\r\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
}

}  // namespace
}  // namespace tosvik
