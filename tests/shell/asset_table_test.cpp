#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tosvik::testing {
const AssetTable& fixture_assets();
}

namespace tosvik {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `folder` is in `table` under "/" + its relative path, and decompresses to
// the file's bytes; the table holds nothing else.
void expect_table_mirrors(const AssetTable& table, const fs::path& folder) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
    on_disk.insert(key);
    const EmbeddedAsset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    const auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, file_bytes(entry.path())) << key;
  }
  std::set<std::string> in_table;
  for (const auto& asset : table.entries()) in_table.insert(std::string(asset.path));
  EXPECT_EQ(in_table, on_disk);
}

TEST(AssetTable, FixtureFolderIsServedByteForByte) {
  expect_table_mirrors(testing::fixture_assets(), TOSVIK_SHELL_FIXTURE_ASSETS);
}

TEST(AssetTable, PageBuildIsServedByteForByte) {
  const AssetTable& table = embedded_page_assets();
  expect_table_mirrors(table, TOSVIK_PAGE_DIST);
  ASSERT_NE(table.find("/index.html"), nullptr);
}

TEST(AssetTable, PathsOutsideTheTableAreNotFound) {
  const AssetTable& table = testing::fixture_assets();
  using namespace std::string_view_literals;
  for (const std::string_view path :
       {""sv, "/"sv, "index.html"sv, "/index.htm"sv, "/index.html/"sv, "/assets"sv, "/assets/app"sv,
        "/assets/../index.html"sv, "/ASSETS/app.js"sv, "/assets/app.js\0x"sv}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
  EXPECT_NE(table.find("/assets/app.js"), nullptr);
  EXPECT_NE(table.find("/assets/app.js.map"), nullptr);
}

TEST(AssetTable, DamagedDataIsAnErrorNotAShortFile) {
  const EmbeddedAsset* real = testing::fixture_assets().find("/index.html");
  ASSERT_NE(real, nullptr);
  std::vector<std::uint8_t> damaged(real->compressed.begin(), real->compressed.end());
  damaged.resize(damaged.size() / 2);
  const auto truncated = decompress_asset(EmbeddedAsset{real->path, damaged, real->size});
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message, "embedded asset /index.html is damaged");
  const auto wrong_size = decompress_asset(EmbeddedAsset{real->path, real->compressed, real->size + 1});
  EXPECT_FALSE(wrong_size);
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BD3S9buO.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CfpNbIAO.css", "text/css; charset=utf-8"},
      {"/assets/THIRD-PARTY-NOTICES-0lygUGe2.txt", "text/plain; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/app.js.map", "application/json"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tosvik
