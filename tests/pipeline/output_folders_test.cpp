/*
 * Tests the cache a job opens output folders through. made(path) creates a missing folder along
 * with its parents and returns a shared Folder. While any holder keeps that Folder alive, the same
 * descriptor is handed out again, even after the folder is renamed. Once the last holder drops it,
 * the tests expect the descriptor to be closed, so the next call opens whatever is at the name.
 * Opening a folder for the first time sweeps stale hidden temporaries from it, and anything at the
 * name other than a real folder is refused with ENOTDIR.
 */
#include "pipeline/output_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/image_fixtures.hpp"
#include "common/writer_under_way.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;

// The folder the descriptor stands for, wherever it is now.
ino_t inode_of(const Folder& folder) {
  // Identifies the directory by inode rather than by path, so a test can tell which folder a
  // descriptor refers to after a rename.
  struct stat info {};
  EXPECT_EQ(::fstat(folder.fd(), &info), 0);
  return info.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  // Uses lstat rather than stat, so a link at the path reports its own inode instead of its
  // target's.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// The hidden temporary files in `folder`.
std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Only names with the hidden-temporary prefix are collected; every other entry is skipped.
    if (entry.path().filename().string().starts_with(".tosvik-")) names.push_back(entry.path().filename());
  }
  return names;
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  // Both iterators of a comparison open /proc/self/fd themselves, so the extra descriptor each
  // adds cancels out and only the difference between two counts matters.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(OutputFolders, MakesAMissingFolderWithItsParentsAndSharesItWhileItIsHeld) {
  const std::string root = testing::fresh_folder("folders-made");
  const std::string path = root + "/a/b/JPEG_800px";
  OutputFolders folders;
  auto made = folders.made(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
  // The double dereference unwraps the result and then the shared pointer to reach the Folder.
  EXPECT_EQ(inode_of(**made), inode_of(path));
  auto again = folders.made(path);
  ASSERT_TRUE(again);
  // Compares the pointers, not just the inodes: while the folder is held it is shared rather than
  // opened again.
  EXPECT_EQ(again->get(), made->get());
}

// However many folders a job writes into, it holds only those its writes under way hold.
TEST(OutputFolders, AFolderIsClosedOnceNoWriteHoldsItAndOpenedAgainAtItsName) {
  const std::string root = testing::fresh_folder("folders-closed");
  OutputFolders folders;
  // Each result is dropped at the end of its iteration, so all 50 descriptors must be closed again
  // for the two counts to match.
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    auto made = folders.made(fmt::format("{}/{}/JPEG_800px", root, i));
    ASSERT_TRUE(made) << made.error().message;
  }
  EXPECT_EQ(open_descriptors(), before);
  const std::string path = root + "/0/JPEG_800px";
  // A weak_ptr watches the folder without keeping it open, so its expiry shows the cache keeps no
  // strong reference of its own.
  std::weak_ptr<const Folder> first;
  {
    auto made = folders.made(path);
    ASSERT_TRUE(made) << made.error().message;
    first = *made;
  }
  EXPECT_TRUE(first.expired());
  // Moved away while no write holds it, the folder gets no more outputs: the next is made at the name.
  fs::rename(path, root + "/0/moved");
  auto again = folders.made(path);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(inode_of(**again), inode_of(path));
  EXPECT_NE(inode_of(**again), inode_of(root + "/0/moved"));
}

TEST(OutputFolders, AFolderRenamedWhileAWriteHoldsItStaysTheFolderWrittenInto) {
  const std::string root = testing::fresh_folder("folders-existing");
  const std::string path = root + "/JPEG_800px";
  fs::create_directory(path);
  OutputFolders folders;
  auto held = folders.made(path);
  ASSERT_TRUE(held) << held.error().message;
  fs::rename(path, root + "/moved");
  fs::create_directory(path);
  // Because held keeps the first descriptor alive, this call returns that descriptor even though a
  // new, empty folder now sits at the name.
  auto made = folders.made(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->get(), held->get());
  EXPECT_EQ(inode_of(**made), inode_of(root + "/moved"));
}

// A killed writer's hidden temporary file goes when the job first opens its folder, and only
// then: a folder the job writes nothing into is not looked at.
TEST(OutputFolders, AFolderIsSweptWhenTheJobFirstOpensIt) {
  const std::string root = testing::fresh_folder("folders-swept");
  const std::string path = root + "/JPEG_800px";
  const std::string other = root + "/JPEG_400px";
  // Each folder gets a temporary left behind by a writer stopped mid-write, but only path is
  // opened afterwards.
  for (const std::string& folder : {path, other}) {
    fs::create_directory(folder);
    testing::WriterUnderWay killed(folder);
    ASSERT_TRUE(killed.started());
  }
  OutputFolders folders;
  // Constructing the cache sweeps nothing on its own.
  EXPECT_EQ(temporaries_in(path).size(), 1u);
  auto made = folders.made(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(temporaries_in(path).empty());
  EXPECT_EQ(temporaries_in(other).size(), 1u);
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
  // The first handle is still held here, yet the removed folder is made again as a new Folder,
  // unlike a renamed one.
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
    auto made = folders.made(path);
    ASSERT_FALSE(made);
    // The expected message is the system's text for ENOTDIR, followed by the path exactly as it
    // was given.
    EXPECT_EQ(made.error().message, fmt::format("{}: {}", os_error_text(ENOTDIR), path));
  }
  // Nothing was created through either link: the target stays empty and the dangling link's
  // destination is never made.
  EXPECT_TRUE(fs::is_empty(root + "/target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/nowhere")));
}

}  // namespace
}  // namespace tosvik
