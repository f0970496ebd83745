/*
 * Checks that FileDescriptorStream reads a file through the descriptor it is given up to the
 * file's end, where a further read yields zero bytes. It also checks that a bad descriptor fails
 * with the system's error text.
 */
#include "platform/file_stream.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tosvik {
namespace {

TEST(FileDescriptorStream, ReadsAFileToItsEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string text = "header bytes";
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fflush(file), 0);
  const int fd = fileno(file);
  // fwrite left the position at the end, so without this rewind the first read would find nothing.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  FileDescriptorStream stream(fd);
  Bytes buffer(text.size());
  ASSERT_TRUE(read_exact(stream, buffer));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text);
  EXPECT_EQ(*stream.read_some(buffer), 0u);
  std::fclose(file);
}

TEST(FileDescriptorStream, ReportsTheOperatingSystemError) {
  FileDescriptorStream stream(-1);
  Bytes buffer(4);
  auto got = stream.read_some(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace tosvik
