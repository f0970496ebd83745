#include "pipeline/output_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/image_fixtures.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;

// The folder the descriptor stands for, wherever it is now.
ino_t inode_of(const Folder& folder) {
  struct stat info {};
  EXPECT_EQ(::fstat(folder.fd(), &info), 0);
  return info.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST(OutputFolders, MakesAMissingFolderWithItsParentsAndOpensItOnce) {
  const std::string root = testing::fresh_folder("folders-made");
  const std::string path = root + "/a/b/JPEG_800px";
  OutputFolders folders;
  EXPECT_EQ(folders.existing(path), nullptr);
  auto made = folders.made(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
  EXPECT_EQ(inode_of(**made), inode_of(path));
  auto again = folders.made(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), made->get());
  EXPECT_EQ(folders.existing(path), *made);
}

TEST(OutputFolders, AnExistingFolderIsOpenedOnceForTheWholeJob) {
  const std::string root = testing::fresh_folder("folders-existing");
  const std::string path = root + "/JPEG_800px";
  fs::create_directory(path);
  OutputFolders folders;
  auto existing = folders.existing(path);
  ASSERT_NE(existing, nullptr);
  // Renamed, it stays the folder written into.
  fs::rename(path, root + "/moved");
  fs::create_directory(path);
  auto made = folders.made(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->get(), existing.get());
  EXPECT_EQ(inode_of(**made), inode_of(root + "/moved"));
}

TEST(OutputFolders, AFolderRemovedIsMadeAgain) {
  const std::string root = testing::fresh_folder("folders-removed");
  const std::string path = root + "/JPEG_800px";
  OutputFolders folders;
  auto first = folders.made(path);
  ASSERT_TRUE(first) << first.error().message;
  fs::remove(path);
  auto second = folders.made(path);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->get(), first->get());
  EXPECT_EQ(inode_of(**second), inode_of(path));
}

TEST(OutputFolders, AnythingButAFolderAtTheNameIsRefusedWithTheFoldersName) {
  const std::string root = testing::fresh_folder("folders-refused");
  fs::create_directory(root + "/target");
  const std::string cases[] = {"file", "link-to-folder", "dangling-link"};
  testing::write_file(root + "/file", Bytes{1});
  fs::create_directory_symlink(root + "/target", root + "/link-to-folder");
  fs::create_symlink(root + "/nowhere", root + "/dangling-link");
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string path = root + "/" + name;
    OutputFolders folders;
    EXPECT_EQ(folders.existing(path), nullptr);
    auto made = folders.made(path);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, fmt::format("{}: {}", os_error_text(ENOTDIR), path));
  }
  EXPECT_TRUE(fs::is_empty(root + "/target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/nowhere")));
}

}  // namespace
}  // namespace tosvik
