#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/recording_host.hpp"
#include "common/deadline.hpp"
#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::err;
using testing::ok;

// Children of this process that have ended but were not waited for.
std::size_t zombie_children() {
  std::size_t zombies = 0;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, state;
    bool ours = false;
    while (std::getline(status, line)) {
      if (line.starts_with("State:")) state = line;
      if (line == "PPid:\t" + parent) ours = true;
    }
    zombies += ours && state.find("zombie") != std::string::npos;
  }
  return zombies;
}

// The reaper runs on its own thread: give it a while, then look once more.
bool children_are_reaped() {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (zombie_children() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Puts a stand-in file manager first on PATH for the test's lifetime. It writes each argument
// it receives on a line of its own into a record file named after its process.
class FakeFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = testing::temp_dir() + "/fake-bin";
    records_ = testing::temp_dir() + "/opened";
    fs::remove_all(bin_);
    fs::remove_all(records_);
    fs::create_directories(bin_);
    fs::create_directories(records_);
    const std::string script = bin_ + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << records_
                          << "/$$.tmp && mv " << records_ << "/$$.tmp " << records_ << "/$$\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // The argument lists of every start so far, waiting for `count` of them until the deadline.
  std::vector<std::string> wait_for_starts(std::size_t count) {
    std::vector<std::string> starts;
    testing::eventually([&] {
      starts = recorded_starts();
      return starts.size() >= count;
    });
    return starts;
  }

  std::vector<std::string> recorded_starts() const {
    std::vector<std::string> starts;
    for (const auto& entry : fs::directory_iterator(records_)) {
      if (entry.path().extension() == ".tmp") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      starts.push_back(text.str());
    }
    return starts;
  }

  std::string bin_, records_, saved_path_;
};

TEST_F(FakeFileManager, OpensAnExistingFolderWithItsPathAsTheOnlyArgument) {
  const std::string folder = testing::temp_dir() + "/with spaces; $(echo no) 'quoted'";
  fs::create_directories(folder);
  EXPECT_EQ(call("open_folder", {{"path", folder}}), ok("null"));
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{folder + "\n"});
  EXPECT_TRUE(children_are_reaped());
}

TEST_F(FakeFileManager, ARelativePathIsNeverTakenForAnOption) {
  const fs::path previous = fs::current_path();
  fs::current_path(testing::temp_dir());
  fs::create_directories("-dash");
  EXPECT_EQ(call("open_folder", {{"path", "-dash"}}), ok("null"));
  fs::current_path(previous);
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{"./-dash\n"});
}

TEST_F(FakeFileManager, APathThatDoesNotExistOpensNothing) {
  EXPECT_EQ(call("open_folder", {{"path", testing::temp_dir() + "/missing"}}), ok("null"));
  EXPECT_EQ(call("open_folder", {{"path", ""}}), ok("null"));
  // A start that did happen would be seen after this one.
  const std::string folder = testing::temp_dir() + "/present";
  fs::create_directories(folder);
  EXPECT_EQ(call("open_folder", {{"path", folder}}), ok("null"));
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{folder + "\n"});
}

TEST_F(FakeFileManager, APathWithANulByteIsRefusedAndOpensNothing) {
  // The system would see only the folder before the byte, and that folder exists.
  const std::string before_nul = testing::temp_dir() + "/before-nul";
  fs::create_directories(before_nul);
  for (const std::string& rest : {"", "/x"}) {
    EXPECT_EQ(call("open_folder", {{"path", testing::with_nul(before_nul, rest)}}),
              err("Invalid argument (os error 22)"))
        << rest;
  }
  const std::string folder = testing::temp_dir() + "/after-nul";
  fs::create_directories(folder);
  EXPECT_EQ(call("open_folder", {{"path", folder}}), ok("null"));
  EXPECT_EQ(wait_for_starts(1), std::vector<std::string>{folder + "\n"});
}

TEST_F(FakeFileManager, AMissingProgramIsReported) {
  setenv("PATH", (testing::temp_dir() + "/no-such-bin").c_str(), 1);
  EXPECT_EQ(call("open_folder", {{"path", testing::temp_dir()}}), err("program not found"));
}

TEST_F(FakeFileManager, AProgramThatCannotBeRunGivesTheSystemsText) {
  fs::permissions(bin_ + "/xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(call("open_folder", {{"path", testing::temp_dir()}}), err("Permission denied (os error 13)"));
}

}  // namespace
}  // namespace tosvik
