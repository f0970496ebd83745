#include "support/file_names.hpp"

#include <gtest/gtest.h>

namespace tosvik {
namespace {

// The two extension rules side by side. "-" stands for "no extension".
struct ExtensionCase {
  const char* path;
  const char* dispatch;  // input format choice ("" when none)
  const char* suffix;    // output stem suffix (of the file name)
};

std::string shown(const std::optional<std::string>& v) { return v ? *v : "-"; }

TEST(ExtensionRules, SideBySide) {
  const ExtensionCase cases[] = {
      {"/a/photo.JPG", "jpg", "jpg"},
      {"/a/photo.Jpeg", "jpeg", "jpeg"},
      {"/a/archive.tar.gz", "gz", "gz"},
      {"/a/.png", "", "-"},   // only dot first: none anywhere
      {"/a/name.", "", "-"},  // trailing dot
      {"/a/noext", "", "-"},
      {"/a/..", "", "-"},  // no file name
      {"/", "", "-"},
      {"", "", "-"},
      {"/a/b.TIFF/", "tiff", "tiff"},             // trailing separator
      {"/a/b.\xC3\x84", "\xC3\xA4", "\xC3\x84"},  // Ä: Unicode vs ASCII folding
      {"/a/b.\xFF", "", "-"},                     // invalid UTF-8
      {"rel.WebP", "webp", "webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dispatch_extension(c.path), c.dispatch);
    auto name = path_file_name(c.path);
    EXPECT_EQ(shown(name ? stem_suffix_extension(*name) : std::nullopt), c.suffix);
  }
}

TEST(PathRules, FileNameParentAndStem) {
  struct Case {
    const char* path;
    const char* name;    // "-" for none
    const char* parent;  // "-" for none
  };
  const Case cases[] = {
      {"/a/b/photo.jpg", "photo.jpg", "/a/b"},
      {"photo.jpg", "photo.jpg", ""},
      {"/photo.jpg", "photo.jpg", "/"},
      {"a//b/./c.png", "c.png", "a/b"},
      {"a/b/", "b", "a"},
      {"a/..", "-", "a"},
      {"/", "-", "-"},
      {"", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shown(path_file_name(c.path)), c.name);
    EXPECT_EQ(shown(path_parent(c.path)), c.parent);
  }
  EXPECT_EQ(file_stem("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(file_stem(".profile"), ".profile");
  EXPECT_EQ(file_stem("name."), "name");
  EXPECT_EQ(file_stem("plain"), "plain");
}

TEST(PathRules, Join) {
  EXPECT_EQ(path_join("", "JPEG_10px"), "JPEG_10px");
  EXPECT_EQ(path_join("/", "x"), "/x");
  EXPECT_EQ(path_join("/a", "x"), "/a/x");
  EXPECT_EQ(path_join("/a/", "x"), "/a/x");
}

}  // namespace
}  // namespace tosvik
