#include "platform/files.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

TEST(OpenRegularFile, OpensARegularFileForBlockingReads) {
  const std::string path = testing::write_temp_file("files-regular.bin", Bytes{1, 2, 3});
  auto file = open_regular_file(path);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  std::uint8_t head[4] = {};
  EXPECT_EQ(::read(file->fd(), head, sizeof head), 3);
  EXPECT_EQ(head[2], 3);
  auto through_link = open_regular_file(testing::make_link("files-link.bin", path));
  EXPECT_TRUE(through_link) << through_link.error().message;
}

TEST(OpenRegularFile, RefusesWhatIsNotARegularFileAtOnce) {
  testing::HangGuard guard;
  const std::string existing = testing::write_temp_file("files-existing.jpg", Bytes{0xFF, 0xD8});
  struct Case {
    std::string what, path, error;
  };
  std::vector<Case> cases = {
      {"folder", testing::temp_dir(), "Is a directory (os error 21)"},
      {"missing", testing::temp_dir() + "/files-missing.jpg", "No such file or directory (os error 2)"},
      {"NUL inside", testing::with_nul(existing, ".jpg"), "Invalid argument (os error 22)"},
      {"NUL after a folder", testing::with_nul(testing::temp_dir(), "/x.jpg"), "Invalid argument (os error 22)"},
  };
  for (const auto& input : testing::non_regular_inputs("files")) {
    cases.push_back({input.what, input.path, testing::kNotRegularText});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = open_regular_file(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.error);
    auto status = regular_file_status(c.path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, c.error);
  }
}

TEST(PathStatus, DescribesWhatThePathNamesButNotAPathCutAtANul) {
  const std::string existing = testing::write_temp_file("files-status.jpg", Bytes(5, 0));
  auto file = path_status(existing);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->st_size, 5);
  auto folder = path_status(testing::temp_dir());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(S_ISDIR(folder->st_mode));
  auto pipe = path_status(testing::make_fifo("files-status-pipe"));
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(S_ISFIFO(pipe->st_mode));
  for (const std::string& cut : {testing::with_nul(existing, ""), testing::with_nul(testing::temp_dir(), "/x")}) {
    auto status = path_status(cut);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "Invalid argument (os error 22)");
  }
}

}  // namespace
}  // namespace tosvik
