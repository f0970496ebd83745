// A writer in a process of its own with a hidden temporary file under way, which a test leaves
// alive or kills as a SIGKILL would, leaving the file behind.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/files_testing.hpp"

namespace tosvik::testing {

class WriterUnderWay {
 public:
  // Returns once the writer's temporary file is in `folder`, or with `started()` false.
  explicit WriterUnderWay(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      limit_file_naming_for_testing(FileNamingLimit::no_unnamed_files);
      auto opened = Folder::open(folder);
      auto file = opened ? write_unnamed_file(std::make_shared<const Folder>(std::move(*opened)), Bytes{1, 2, 3})
                         : Result<UnnamedFile>(fail(opened.error()));
      if (!file || ::write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (pid_ > 0 && ::read(ready[0], &byte, 1) != 1) kill();
    ::close(ready[0]);
  }
  ~WriterUnderWay() { kill(); }
  WriterUnderWay(const WriterUnderWay&) = delete;
  WriterUnderWay& operator=(const WriterUnderWay&) = delete;

  bool started() const { return pid_ > 0; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tosvik::testing
