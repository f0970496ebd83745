/*
 * Tests output naming and writing. The naming half checks pure functions: the folder word,
 * extension and folder name of each format, the stem taken from an input path, the per-folder plan
 * that changes stems that would clash ignoring case, and the output path built from those pieces.
 * The writing half drives write_output_file through a Folder opened beforehand. It covers
 * overwrite and rename policies, the mode and owner carried over, refusal of non-regular files,
 * numbered names, failures mid-write, killed writers and a folder swapped for a link. Some tests
 * repeat under every entry of kWritingWays, each inside its NamingWayScope.
 */
#include "pipeline/output_naming.hpp"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/deadline.hpp"
#include "common/naming_ways.hpp"
#include "platform/os_error.hpp"
#include "support/file_names.hpp"

namespace tosvik {
namespace {

using testing::entries_of;
using testing::kWritingWays;
using testing::NamingWay;
using testing::NamingWayScope;

TEST(OutputNames, FolderWordsExtensionsAndFolderNames) {
  struct Case {
    OutputFormat format;
    const char* word;
    const char* extension;
    const char* sized_folder;  // at 1920 px
    const char* format_folder;
  };
  const Case cases[] = {
      {OutputFormat::jpeg, "JPEG", "jpg", "JPEG_1920px", "JPEG_fmt"},
      {OutputFormat::png, "PNG", "png", "PNG_1920px", "PNG_fmt"},
      {OutputFormat::webp, "WebP", "webp", "WebP_1920px", "WebP_fmt"},
      {OutputFormat::avif, "AVIF", "avif", "AVIF_1920px", "AVIF_fmt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_folder_word(c.format), c.word);
    EXPECT_EQ(format_extension(c.format), c.extension);
    EXPECT_EQ(output_folder_name(c.format, 1920, false), c.sized_folder);
    EXPECT_EQ(output_folder_name(c.format, 1920, true), c.format_folder);
  }
  // Sizes are not validated: zero and the largest 32-bit value both appear as plain decimal.
  EXPECT_EQ(output_folder_name(OutputFormat::png, 0, false), "PNG_0px");
  EXPECT_EQ(output_folder_name(OutputFormat::png, 4294967295u, false), "PNG_4294967295px");
}

TEST(OutputNames, StemOfAnInput) {
  // Only the last extension is dropped, and a leading dot alone is no extension. A byte that is
  // not valid UTF-8 is replaced by a fixed sequence, and a path with no usable file name yields
  // output.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/IMG_0001.JPG", "IMG_0001"},
      {"/a/.profile", ".profile"},
      {"/a/archive.tar.gz", "archive.tar"},
      {"/a/noext", "noext"},
      {"/a/name.", "name"},
      {"bare.png", "bare"},
      {"/a/写真.heic", "写真"},
      {"/a/b\xFF"
       "c.jpg",
       "b\xEF\xBF\xBD"
       "c"},
      {"/a/..", "output"},
      {"/", "output"},
      {"", "output"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(output_stem(path), stem) << path;
}

// One scenario: the input paths, and the stem expected for each of them in the same order.
struct PlanCase {
  const char* what;
  std::vector<std::string> paths;
  std::vector<std::string> stems;  // for each path, in order
};

TEST(StemPlan, KeepsOutputsOfOneFolderApart) {
  // When two inputs in one folder would share a stem ignoring ASCII case, each gets its
  // lower-cased extension as a suffix; where only non-ASCII case differs, a later one gets a
  // number instead. For example, a.jpg and A.jpg become a_jpg and A_jpg. A_jpg clashes with a_jpg
  // and becomes A_jpg_1, a_1.png keeps a_1, and a_jpg.tif finds a_jpg and a_jpg_1 taken, so it
  // gets a_jpg_2.
  const PlanCase cases[] = {
      {"case-only difference in one folder",
       {"/c/a/IMG_0001.JPG", "/c/a/img_0001.png"},
       {"IMG_0001_jpg", "img_0001_png"}},
      {"different folders never interfere", {"/c/a/IMG_0001.JPG", "/c/b/IMG_0001.JPG"}, {"IMG_0001", "IMG_0001"}},
      {"a suffixed stem may meet a real one",
       {"/f/photo.jpg", "/f/photo.png", "/f/photo_jpg.gif"},
       {"photo_jpg", "photo_png", "photo_jpg_1"}},
      {"non-ASCII folder name", {"/x/\xC3\x84/IMG.JPG", "/x/\xC3\x84/img.png"}, {"IMG_jpg", "img_png"}},
      {"no parent folder", {"photo.JPG", "PHOTO.png"}, {"photo_jpg", "PHOTO_png"}},
      {"no extension to add", {"/a/photo", "/a/PHOTO"}, {"photo", "PHOTO_1"}},
      {"empty extension", {"/a/x.", "/a/X.jpg"}, {"x", "X_jpg"}},
      {"extension not valid UTF-8", {"/a/x.\xFF", "/a/X.jpg"}, {"x", "X_jpg"}},
      {"repeated path counts twice and keeps its first stem", {"/a/x.JPG", "/a/x.JPG"}, {"x_jpg", "x_jpg"}},
      {"non-ASCII case differences share no count key but one name key",
       {"/a/\xC3\x84"
        "b.jpg",
        "/a/\xC3\xA4"
        "b.png"},
       {"\xC3\x84"
        "b",
        "\xC3\xA4"
        "b_1"}},
      {"names equal only under full lower-casing share one name key",
       {"/g/\xCE\xA6\xCE\xA9\xCE\xA4\xCE\x9F\xCE\xA3.jpg", "/g/\xCF\x86\xCF\x89\xCF\x84\xCE\xBF\xCF\x82.png"},
       {"\xCE\xA6\xCE\xA9\xCE\xA4\xCE\x9F\xCE\xA3", "\xCF\x86\xCF\x89\xCF\x84\xCE\xBF\xCF\x82_1"}},
      {"folders equal only under full lower-casing share the name key",
       {"/g/\xCE\xA6\xCE\xA9\xCE\xA4\xCE\x9F\xCE\xA3/x.jpg", "/g/\xCF\x86\xCF\x89\xCF\x84\xCE\xBF\xCF\x82/X.png"},
       {"x", "X_1"}},
      {"capital sharp s meets sharp s",
       {"/g/STRA\xE1\xBA\x9E"
        "E.jpg",
        "/g/stra\xC3\x9F"
        "e.png"},
       {"STRA\xE1\xBA\x9E"
        "E",
        "stra\xC3\x9F"
        "e_1"}},
      {"dotted capital I meets i with a dot above",
       {"/g/\xC4\xB0"
        "ZMIR.jpg",
        "/g/i\xCC\x87zmir.png"},
       {"\xC4\xB0"
        "ZMIR",
        "i\xCC\x87zmir_1"}},
      {"folders differing in ASCII case share the count key", {"/p/A/x.jpg", "/p/a/X.jpg"}, {"x_jpg", "X_jpg_1"}},
      {"folders differing in non-ASCII case share only the name key",
       {"/p/\xC3\x84/x.jpg", "/p/\xC3\xA4/X.jpg"},
       {"x", "X_1"}},
      {"numbering continues past taken numbers",
       {"/n/a.jpg", "/n/A.jpg", "/n/a_1.png", "/n/a_jpg.tif"},
       {"a_jpg", "A_jpg_1", "a_1", "a_jpg_2"}},
      {"no file name", {"/a/..", "/b/.."}, {"output", "output"}},
      {"unrelated names", {"/a/x.jpg", "/a/y.jpg"}, {"x", "y"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    StemPlan plan = plan_output_stems(c.paths);
    for (std::size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(plan.at(c.paths[i]), c.stems[i]) << c.paths[i];
    // A repeated path has only one plan entry, so the plan's size equals the number of distinct
    // paths.
    std::size_t distinct = std::set<std::string>(c.paths.begin(), c.paths.end()).size();
    EXPECT_EQ(plan.size(), distinct);
  }
}

TEST(StemPlan, FallsBackToTheOutputStemForPathsOutsideThePlan) {
  StemPlan plan = plan_output_stems({"/a/IMG.JPG", "/a/img.png"});
  EXPECT_EQ(planned_stem(plan, "/a/IMG.JPG"), "IMG_jpg");
  // A path that was never planned gets plain output_stem.
  EXPECT_EQ(planned_stem(plan, "/a/other.JPG"), "other");
  EXPECT_TRUE(plan_output_stems({}).empty());
}

TEST(OutputNames, PlannedOutputPath) {
  struct Case {
    const char* file;
    const char* stem;
    std::uint32_t size;
    OutputFormat format;
    bool format_only;
    const char* path;
  };
  // The output folder is made beside the input. A bare relative name gives a relative folder, and
  // the root path has no parent, so its output path is relative too.
  const Case cases[] = {
      {"/c/a/IMG_0001.JPG", "IMG_0001", 1920, OutputFormat::jpeg, false, "/c/a/JPEG_1920px/IMG_0001.jpg"},
      {"/c/a/IMG_0001.JPG", "IMG_0001_jpg", 1920, OutputFormat::webp, true, "/c/a/WebP_fmt/IMG_0001_jpg.webp"},
      {"/c/a/x.png", "x", 0, OutputFormat::avif, false, "/c/a/AVIF_0px/x.avif"},
      {"photo.jpg", "photo", 800, OutputFormat::png, false, "PNG_800px/photo.png"},
      {"/photo.jpg", "photo", 64, OutputFormat::jpeg, false, "/JPEG_64px/photo.jpg"},
      {"/", "output", 5, OutputFormat::jpeg, false, "JPEG_5px/output.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planned_output_path(c.file, c.stem, c.size, c.format, c.format_only), c.path) << c.file;
  }
}

// ---- Writing ----

class TempDir {
 public:
  TempDir() {
    // mkdtemp creates the folder under a unique name; the constructor throws if that fails.
    std::string pattern = (std::filesystem::temp_directory_path() / "tosvik-naming-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Removes the folder along with anything the test left in it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // file("") yields the folder path with a trailing slash, which writes_into relies on to match
  // only entries inside the folder.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void put(const std::string& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a dangling link or a fifo counts as existing without being followed or
// opened.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

ByteSpan bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Turns a Status into one comparable string: a fixed marker on success, otherwise the error
// message.
std::string error_of(const Status& status) { return status ? "(written)" : status.error().message; }

// Writes as a job does: into the folder of `path`, opened first.
Status write_output(const std::string& path, ByteSpan data, OverwritePolicy policy) {
  // If the path has no parent, an empty name is passed on to Folder::open, and an open failure is
  // returned as the write's result.
  auto folder = Folder::open(path_parent(path).value_or(""));
  if (!folder) return fail(folder.error());
  // Each call opens a Folder of its own, unlike the concurrency test, where all writers share one.
  return write_output_file(std::make_shared<const Folder>(std::move(*folder)), path_file_name(path).value_or(""), data,
                           policy);
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST(WriteOutputFile, OverwriteCreatesOrReplaces) {
  TempDir dir;
  std::string path = dir.file("photo.jpg");
  EXPECT_EQ(error_of(write_output(path, bytes_of("first, longer"), OverwritePolicy::overwrite)), "(written)");
  EXPECT_EQ(contents(path), "first, longer");

  EXPECT_EQ(error_of(write_output(path, bytes_of("second"), OverwritePolicy::overwrite)), "(written)");
  EXPECT_EQ(contents(path), "second");

  // An empty span writes a zero-length file rather than failing.
  EXPECT_EQ(error_of(write_output(path, {}, OverwritePolicy::overwrite)), "(written)");
  EXPECT_EQ(contents(path), "");
  // Nothing of the temporary file remains, and the output has an ordinary new file's mode.
  EXPECT_EQ(entries_of(dir.file("")), std::vector<std::string>{"photo.jpg"});
  // fresh.jpg is created once with no earlier file, so photo.jpg, which was created and then
  // replaced twice, must end up with the same mode.
  EXPECT_EQ(error_of(write_output(dir.file("fresh.jpg"), {}, OverwritePolicy::rename)), "(written)");
  EXPECT_EQ(mode_of(path), mode_of(dir.file("fresh.jpg")));
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(WriteOutputFile, OverwriteGivesTheNewFileTheOldOnesModeOwnerAndGroupButNoSetIdBits) {
  // Only the superuser may hand a file to another user; anyone else keeps their own.
  const bool superuser = ::geteuid() == 0;
  // As superuser, arbitrary ids show that owner and group are copied; anyone else can only chown
  // to their own ids.
  const uid_t owner = superuser ? 4321 : ::geteuid();
  const gid_t group = superuser ? 8765 : ::getegid();
  struct Case {
    mode_t old_mode, new_mode;
  };
  // Set-user-id and set-group-id bits are dropped while the other bits are kept: 06755 becomes
  // 0755, but the sticky bit in 01777 stays.
  const Case cases[] = {
      {0600, 0600},  {0640, 0640},  {0444, 0444},  {0755, 0755},
      {04755, 0755}, {06755, 0755}, {02750, 0750}, {01777, 01777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:o}", c.old_mode));
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    put(path, "old");
    // chown comes before chmod because chown can clear set-id bits, which would undo a chmod made
    // first.
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    EXPECT_EQ(error_of(write_output(path, bytes_of("new"), OverwritePolicy::overwrite)), "(written)");
    EXPECT_EQ(contents(path), "new");
    const struct stat info = stat_of(path);
    EXPECT_EQ(info.st_mode & 07777, c.new_mode);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
  }
}

TEST(WriteOutputFile, OverwriteByAnotherUserKeepsTheModeButNotTheSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user, which only the superuser can make";
  constexpr uid_t kWriter = 65534;
  constexpr gid_t kWriterGroup = 65534;
  constexpr gid_t kSharedGroup = 12345;  // the old file's group, which the writer is a member of
  TempDir dir;
  // The folder is opened to everyone so the unprivileged child can create files in it.
  ASSERT_EQ(::chmod(dir.file("").c_str(), 0777), 0);
  const std::string path = dir.file("photo.jpg");
  put(path, "old");
  // The old file belongs to root, which the writer cannot chown to, and to a group the writer is a
  // member of, which it can.
  ASSERT_EQ(::chown(path.c_str(), 0, kSharedGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 06640), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {kSharedGroup};
    // Groups, then gid, then uid: once setuid drops root, the earlier calls would be refused. Exit
    // code 2 marks a failed switch, kept apart from a failed write (1).
    if (::setgroups(1, groups) != 0 || ::setgid(kWriterGroup) != 0 || ::setuid(kWriter) != 0) _exit(2);
    // _exit leaves the forked copy without running exit handlers or test teardown inherited from
    // the parent.
    _exit(write_output(path, bytes_of("new"), OverwritePolicy::overwrite) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(path), "new");
  const struct stat info = stat_of(path);
  // The writer cannot keep root as owner, but it keeps the shared group and the permission bits,
  // minus the set-id ones.
  EXPECT_EQ(info.st_uid, kWriter);
  EXPECT_EQ(info.st_gid, kSharedGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Lets writes grow a file to `limit` bytes only, as a full disk would, for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignoring SIGXFSZ turns a write past the limit into an EFBIG failure instead of killing the
    // process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered, so the destructor can raise it back to the saved value.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit and the handler so later tests write without a bound.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(WriteOutputFile, AFailedWriteLeavesNoPartialOutputAndKeepsTheOldFile) {
  const std::string big(4096, 'n');
  struct Case {
    const char* what;
    OverwritePolicy policy;
    std::vector<std::string> present;
    std::vector<std::string> after;  // the folder's entries afterwards
  };
  // In every case the folder's entries afterwards equal those before: the temporary is gone and no
  // numbered name remains.
  const Case cases[] = {
      {"rename, free name", OverwritePolicy::rename, {}, {}},
      {"rename, numbered name", OverwritePolicy::rename, {"photo.jpg"}, {"photo.jpg"}},
      {"overwrite, new file", OverwritePolicy::overwrite, {}, {}},
      {"overwrite, old file", OverwritePolicy::overwrite, {"photo.jpg"}, {"photo.jpg"}},
  };
  for (const NamingWay& way : kWritingWays) {
    const NamingWayScope scope(way.limit);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, way.what));
      TempDir dir;
      for (const std::string& name : c.present) put(dir.file(name), "old " + name);
      // The limit is lifted when the lambda ends, before the folder is inspected.
      Status written = [&] {
        // 1000 bytes against the 4096-byte payload, so the write fails partway through.
        FileSizeLimit limit(1000);
        return write_output(dir.file("photo.jpg"), bytes_of(big), c.policy);
      }();
      // The error is only the system's text for EFBIG, with no path attached.
      EXPECT_EQ(error_of(written), os_error_text(EFBIG));
      EXPECT_EQ(entries_of(dir.file("")), c.after);
      for (const std::string& name : c.present) EXPECT_EQ(contents(dir.file(name)), "old " + name);
    }
  }
}

TEST(WriteOutputFile, WithoutUnnamedFilesOutputsStillTakeTheirNames) {
  for (const NamingWay& way : kWritingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    TempDir dir;
    put(dir.file("photo.jpg"), "old");
    put(dir.file("photo_1.jpg"), "old 1");
    // photo.jpg and photo_1.jpg exist, so the rename write takes photo_2.jpg; then the overwrite
    // replaces photo.jpg itself and leaves photo_1.jpg untouched.
    EXPECT_EQ(error_of(write_output(dir.file("photo.jpg"), bytes_of("renamed"), OverwritePolicy::rename)), "(written)");
    EXPECT_EQ(error_of(write_output(dir.file("photo.jpg"), bytes_of("replaced"), OverwritePolicy::overwrite)),
              "(written)");
    EXPECT_EQ(contents(dir.file("photo.jpg")), "replaced");
    EXPECT_EQ(contents(dir.file("photo_1.jpg")), "old 1");
    EXPECT_EQ(contents(dir.file("photo_2.jpg")), "renamed");
    EXPECT_EQ(entries_of(dir.file("")), (std::vector<std::string>{"photo.jpg", "photo_1.jpg", "photo_2.jpg"}));
  }
}

// Whether process `pid` has a file in `folder` (ending in a slash) open that is written up to at least `bytes`.
bool writes_into(pid_t pid, const std::string& folder, std::uintmax_t bytes) {
  std::error_code error;
  // The error_code overloads keep a vanished process or descriptor from throwing; a failed listing
  // just yields no match.
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    // read_symlink resets error on success, so the check below reflects only this entry.
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    struct stat info {};
    // stat on the /proc link follows it to the open file and reports that file's current size.
    if (!error && target.string().starts_with(folder) && ::stat(entry.path().c_str(), &info) == 0 &&
        static_cast<std::uintmax_t>(info.st_size) >= bytes) {
      return true;
    }
  }
  return false;
}

TEST(WriteOutputFile, AProcessKilledWhileWritingLeavesOnlyCompleteFiles) {
  // 64 MiB keeps each write running long enough for the kill to land mid-file.
  const std::string big(64 << 20, 'n');
  for (OverwritePolicy policy : {OverwritePolicy::rename, OverwritePolicy::overwrite}) {
    SCOPED_TRACE(fmt::format("policy {}", static_cast<int>(policy)));
    TempDir dir;
    put(dir.file("photo.jpg"), "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes in an endless loop and never returns to the test body; only SIGKILL ends
      // it.
      for (;;) (void)write_output(dir.file("photo.jpg"), bytes_of(big), policy);
    }
    // Killed while its output is written only up to a part: the rest is far from done.
    const bool caught = testing::eventually([&] { return writes_into(child, dir.file(""), 1 << 20); });
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(caught) << "the writer never had a file open in the folder";
    const std::vector<std::string> entries = entries_of(dir.file(""));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "photo.jpg");
    for (const std::string& name : entries) {
      SCOPED_TRACE(name);
      const std::string found = contents(dir.file(name));
      // Every visible file is either the untouched original or a complete payload. Under overwrite
      // only photo.jpg may exist; under rename, numbered names from earlier rounds may exist too.
      const bool old_original = name == "photo.jpg" && found == "old";
      EXPECT_TRUE(old_original || found == big) << "a file of " << found.size() << " bytes";
      EXPECT_TRUE(name == "photo.jpg" || (policy == OverwritePolicy::rename && name.starts_with("photo_")));
    }
  }
}

TEST(WriteOutputFile, OverwriteRefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // A reader keeps an open for writing from blocking, so a write into the pipe would show.
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Overwrite refuses the fifo with EEXIST instead of opening it for writing.
  EXPECT_EQ(error_of(write_output(path, bytes_of("new"), OverwritePolicy::overwrite)), os_error_text(EEXIST));
  char byte;
  // read returns 0 or fails with EAGAIN, showing that no byte was written into the pipe.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(mode_of(path)));

  const std::string folder = dir.file("folder.jpg");
  std::filesystem::create_directory(folder);
  put(folder + "/inside", "kept");
  // A folder at the name is refused with EISDIR, and what it holds stays as it was.
  EXPECT_EQ(error_of(write_output(folder, bytes_of("new"), OverwritePolicy::overwrite)), os_error_text(EISDIR));
  EXPECT_EQ(contents(folder + "/inside"), "kept");
  EXPECT_EQ(entries_of(dir.file("")), (std::vector<std::string>{"folder.jpg", "photo.jpg"}));
}

TEST(WriteOutputFile, RenamePassesOverAPipeWithoutOpeningIt) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("photo.jpg").c_str(), 0644), 0);
  // Rename counts the fifo as taken without opening it, so no open blocks waiting for a reader.
  EXPECT_EQ(error_of(write_output(dir.file("photo.jpg"), bytes_of("new"), OverwritePolicy::rename)), "(written)");
  EXPECT_EQ(contents(dir.file("photo_1.jpg")), "new");
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.file("photo.jpg"))));
}

TEST(WriteOutputFile, OverwriteReplacesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  const std::string target = dir.file("target.txt");
  put(target, "not an output");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("photo.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.jpg").c_str()), 0);
  for (const char* name : {"photo.jpg", "dangling.jpg"}) {
    SCOPED_TRACE(name);
    // The link itself is replaced by a regular file; neither its target nor the dangling link's
    // destination is written.
    EXPECT_EQ(error_of(write_output(dir.file(name), bytes_of("new"), OverwritePolicy::overwrite)), "(written)");
    EXPECT_TRUE(S_ISREG(mode_of(dir.file(name))));
    EXPECT_EQ(contents(dir.file(name)), "new");
  }
  EXPECT_EQ(contents(target), "not an output");
  EXPECT_FALSE(exists(dir.file("nowhere")));
}

TEST(WriteOutputFile, RenameTakesTheFirstFreeNumberedName) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    const char* target;
    const char* written_to;
  };
  // The number goes before the last extension, and the lowest free number from 1 up is taken.
  const Case cases[] = {
      {"nothing present", {}, "photo.jpg", "photo.jpg"},
      {"three present", {"photo.jpg", "photo_1.jpg", "photo_2.jpg"}, "photo.jpg", "photo_3.jpg"},
      {"a gap is filled", {"photo.jpg", "photo_2.jpg"}, "photo.jpg", "photo_1.jpg"},
      {"no extension", {"photo", "photo_1"}, "photo", "photo_2"},
      {"only the last extension moves", {"a.tar.gz"}, "a.tar.gz", "a.tar_1.gz"},
      {"leading-dot name has no extension", {".profile"}, ".profile", ".profile_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& name : c.present) put(dir.file(name), "old " + name);
    EXPECT_EQ(error_of(write_output(dir.file(c.target), bytes_of("new"), OverwritePolicy::rename)), "(written)");
    EXPECT_EQ(contents(dir.file(c.written_to)), "new");
    for (const std::string& name : c.present) EXPECT_EQ(contents(dir.file(name)), "old " + name);
  }
}

TEST(WriteOutputFile, RenameNeverFollowsOrOpensWhatIsThere) {
  for (const NamingWay& way : kWritingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    TempDir dir;
    // A dangling link counts as present: writing through it would create a file elsewhere.
    ASSERT_EQ(::symlink(dir.file("elsewhere.jpg").c_str(), dir.file("photo.jpg").c_str()), 0);
    // A folder and a fifo are skipped as taken just like the link, so the output lands at
    // photo_3.jpg.
    std::filesystem::create_directory(dir.file("photo_1.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("photo_2.jpg").c_str(), 0644), 0);
    EXPECT_EQ(error_of(write_output(dir.file("photo.jpg"), bytes_of("new"), OverwritePolicy::rename)), "(written)");
    EXPECT_FALSE(exists(dir.file("elsewhere.jpg")));
    EXPECT_TRUE(S_ISFIFO(mode_of(dir.file("photo_2.jpg"))));
    EXPECT_EQ(contents(dir.file("photo_3.jpg")), "new");
    EXPECT_EQ(entries_of(dir.file("")),
              (std::vector<std::string>{"photo.jpg", "photo_1.jpg", "photo_2.jpg", "photo_3.jpg"}));
  }
}

TEST(WriteOutputFile, RenameGivesUpWhenAllTenThousandNamesExist) {
  TempDir dir;
  put(dir.file("photo.jpg"), "original");
  // photo.jpg plus photo_1 to photo_9999 give 10000 names, all of them taken.
  for (int n = 1; n <= 9999; ++n) {
    int fd = ::open(dir.file(fmt::format("photo_{}.jpg", n)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  Status written = write_output(dir.file("photo.jpg"), bytes_of("new"), OverwritePolicy::rename);
  // The give-up message is a fixed text rather than a system error.
  EXPECT_EQ(error_of(written), "別名で保存できません。出力フォルダの連番ファイル数を確認してください");

  EXPECT_EQ(contents(dir.file("photo.jpg")), "original");
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) {
    ++entries;
    if (entry.path().filename() != "photo.jpg") {
      // Every filler is still empty, so none of them was written over.
      EXPECT_EQ(entry.file_size(), 0u) << entry.path();
    }
  }
  EXPECT_EQ(entries, 10000u);
  // The search stops at 9999 instead of going on to the next number.
  EXPECT_FALSE(exists(dir.file("photo_10000.jpg")));
}

TEST(WriteOutputFile, ReportsTheSystemsErrorText) {
  TempDir dir;
  put(dir.file("plain_file"), "x");
  struct Case {
    const char* what;
    std::string path;
    int code;
  };
  const Case cases[] = {
      {"output folder removed", dir.file("missing/photo.jpg"), ENOENT},
      {"a file where a folder should be", dir.file("plain_file/photo.jpg"), ENOTDIR},
      {"NUL inside the path", dir.file("plain_file") + std::string("\0/x.jpg", 7), EINVAL},
  };
  for (const Case& c : cases) {
    for (OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
      SCOPED_TRACE(fmt::format("{}, policy {}", c.what, static_cast<int>(policy)));
      EXPECT_EQ(error_of(write_output(c.path, bytes_of("new"), policy)), os_error_text(c.code));
      // The system's error text includes the error number in parentheses.
      EXPECT_NE(os_error_text(c.code).find(fmt::format(" (os error {})", c.code)), std::string::npos);
    }
  }
  EXPECT_EQ(contents(dir.file("plain_file")), "x");
  // Removed after it was opened: the write fails, and nothing is made again at its name.
  std::filesystem::create_directory(dir.file("removed"));
  // The descriptor outlives its folder's removal; writing through it gives ENOENT, and the folder
  // is not made again.
  const auto removed = std::make_shared<const Folder>(Folder::open(dir.file("removed")).value());
  std::filesystem::remove(dir.file("removed"));
  for (OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
    SCOPED_TRACE(fmt::format("removed, policy {}", static_cast<int>(policy)));
    EXPECT_EQ(error_of(write_output_file(removed, "photo.jpg", bytes_of("new"), policy)), os_error_text(ENOENT));
  }
  EXPECT_FALSE(exists(dir.file("removed")));
}

// The folder's name is swapped with a link to another folder between its opening and the
// write, as someone who may write beside it can do at any moment of a job: the output goes
// into the folder opened, in every way of writing, and nothing behind the link is touched.
TEST(WriteOutputFile, WritesIntoTheFolderOpenedWhenALinkTakesItsName) {
  for (const NamingWay& way : kWritingWays) {
    for (OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
      SCOPED_TRACE(fmt::format("{}, policy {}", way.what, static_cast<int>(policy)));
      const NamingWayScope scope(way.limit);
      TempDir dir;
      const std::string output = dir.file("JPEG_800px");
      const std::string elsewhere = dir.file("elsewhere");
      std::filesystem::create_directory(output);
      std::filesystem::create_directory(elsewhere);
      put(output + "/photo.jpg", "old");
      put(elsewhere + "/photo.jpg", "not an output");
      ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file("link").c_str()), 0);
      const auto folder = std::make_shared<const Folder>(Folder::open(output).value());
      // RENAME_EXCHANGE swaps the two names in one step, so the opened folder now sits at link,
      // and JPEG_800px is a link to elsewhere.
      ASSERT_EQ(::renameat2(AT_FDCWD, output.c_str(), AT_FDCWD, dir.file("link").c_str(), RENAME_EXCHANGE), 0);

      EXPECT_EQ(error_of(write_output_file(folder, "photo.jpg", bytes_of("new"), policy)), "(written)");
      EXPECT_EQ(entries_of(elsewhere), std::vector<std::string>{"photo.jpg"});
      EXPECT_EQ(contents(elsewhere + "/photo.jpg"), "not an output");
      const std::string opened = dir.file("link");  // where the folder opened is now
      if (policy == OverwritePolicy::rename) {
        // Rename finds the old photo.jpg in the opened folder and takes the next number after it.
        EXPECT_EQ(entries_of(opened), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
        EXPECT_EQ(contents(opened + "/photo_1.jpg"), "new");
      } else {
        EXPECT_EQ(entries_of(opened), std::vector<std::string>{"photo.jpg"});
        EXPECT_EQ(contents(opened + "/photo.jpg"), "new");
      }
    }
  }
}

}  // namespace
}  // namespace tosvik
