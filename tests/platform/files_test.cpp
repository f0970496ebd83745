/*
 * Tests the file layer used for reading inputs and writing results. On the reading side,
 * open_regular_file refuses anything but a regular file, path_status and read_at report what is
 * there, and read_whole_file reads from the first byte up to a cap. On the writing side, a Folder
 * is opened once, and every unnamed write, naming, replacement and sweep acts on that opened
 * folder rather than on its path. That stays true even when the path is swapped for a link. Most
 * writing tests run once for each way in kNamingWays or kWritingWays. abandon_unfinished_writes is
 * tested in a forked child because afterwards it refuses every later write of its process.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/naming_ways.hpp"
#include "common/untrusted_files.hpp"
#include "common/writer_under_way.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

using testing::entries_of;
using testing::kNamingWays;
using testing::kWritingWays;
using testing::NamingWay;
using testing::NamingWayScope;

TEST(OpenRegularFile, OpensARegularFileForBlockingReads) {
  const std::string path = testing::write_temp_file("files-regular.bin", Bytes{1, 2, 3});
  auto file = open_regular_file(path);
  ASSERT_TRUE(file) << file.error().message;
  // A non-blocking descriptor could make later reads fail with EAGAIN instead of waiting, so the
  // flag must be clear.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  std::uint8_t head[4] = {};
  // Asking for 4 bytes of a 3-byte file returns 3, which shows the descriptor starts at offset 0.
  EXPECT_EQ(::read(file->fd(), head, sizeof head), 3);
  EXPECT_EQ(head[2], 3);
  // A symbolic link to a regular file is accepted, unlike OpenFolder below, which refuses a link
  // to a folder.
  auto through_link = open_regular_file(testing::make_link("files-link.bin", path));
  EXPECT_TRUE(through_link) << through_link.error().message;
}

TEST(OpenRegularFile, RefusesWhatIsNotARegularFileAtOnce) {
  testing::HangGuard guard;
  const std::string existing = testing::write_temp_file("files-existing.jpg", Bytes{0xFF, 0xD8});
  struct Case {
    std::string what, path, error;
  };
  // Each case gives the input, its path and the exact message expected. In the NUL cases, the part
  // before the NUL exists, so a call that stopped at the NUL would open or stat something that
  // must be refused.
  std::vector<Case> cases = {
      {"folder", testing::temp_dir(), "Is a directory (os error 21)"},
      {"missing", testing::temp_dir() + "/files-missing.jpg", "No such file or directory (os error 2)"},
      {"NUL inside", testing::with_nul(existing, ".jpg"), "Invalid argument (os error 22)"},
      {"NUL after a folder", testing::with_nul(testing::temp_dir(), "/x.jpg"), "Invalid argument (os error 22)"},
  };
  // Non-regular inputs join the table with the shared kNotRegularText in place of a system
  // message.
  for (const auto& input : testing::non_regular_inputs("files")) {
    cases.push_back({input.what, input.path, testing::kNotRegularText});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = open_regular_file(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.error);
    // regular_file_status must refuse every case with the same message as open_regular_file, so
    // both reach the same verdict on a path.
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
  // Unlike open_regular_file, path_status reports a FIFO instead of refusing it.
  auto pipe = path_status(testing::make_fifo("files-status-pipe"));
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(S_ISFIFO(pipe->st_mode));
  // Each prefix before the NUL exists, a file or the temporary folder, so a stat of the truncated
  // C string would succeed. The call must fail with EINVAL instead.
  for (const std::string& cut : {testing::with_nul(existing, ""), testing::with_nul(testing::temp_dir(), "/x")}) {
    auto status = path_status(cut);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "Invalid argument (os error 22)");
  }
}

TEST(ReadWholeFile, ReadsFromTheFirstByteWhereverThePositionStands) {
  const std::string path = testing::write_temp_file("files-whole.bin", Bytes{1, 2, 3, 4, 5});
  auto file = open_regular_file(path);
  ASSERT_TRUE(file) << file.error().message;
  std::uint8_t head[2] = {};
  // Moving the position to offset 2 first proves that the reads below start from the first byte,
  // not from the current position.
  ASSERT_EQ(::read(file->fd(), head, sizeof head), 2);
  auto size = file_size(file->fd());
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(*size, 5u);
  // The known size is passed as a hint with no cap, and all five bytes come back.
  auto whole = read_whole_file(file->fd(), kNoReadLimit, *size);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, (Bytes{1, 2, 3, 4, 5}));
  // With a limit of 3 the result is 4 bytes, {1,2,3,4}: one past the limit, so a result longer
  // than the limit marks a file that is too long.
  auto limited = read_whole_file(file->fd(), 3);
  ASSERT_TRUE(limited) << limited.error().message;
  EXPECT_EQ(*limited, (Bytes{1, 2, 3, 4}));
}

// The callback readers of the decoders ask for a span at an offset: what is there arrives,
// and a span past the end or a descriptor that cannot be read gives what was read so far.
TEST(ReadAt, FillsTheSpanFromTheOffsetUpToTheFilesEnd) {
  const std::string path = testing::write_temp_file("files-at.bin", Bytes{1, 2, 3, 4, 5});
  auto file = open_regular_file(path);
  ASSERT_TRUE(file) << file.error().message;
  // These are worked cases for a 5-byte file. Offset 3 wanting 4 gets only {4,5}, while offset 5,
  // offset 9 and a zero-length span all get nothing.
  const struct {
    std::uint64_t offset;
    std::size_t wanted;
    Bytes arrived;
  } cases[] = {
      {0, 5, {1, 2, 3, 4, 5}}, {1, 2, {2, 3}}, {3, 4, {4, 5}}, {5, 1, {}}, {9, 3, {}}, {2, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes out(c.wanted, 0);
    // read_at returns a count rather than an error, so only the first got bytes of out are
    // compared.
    const std::size_t got = read_at(file->fd(), out, c.offset);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got)), c.arrived);
  }
  Bytes out(4, 0);
  // A bad descriptor is not reported as an error here; it simply yields 0 bytes.
  EXPECT_EQ(read_at(-1, out, 0), 0u);
}

// A file that says nothing of its length and never ends, like one that grows while it is
// read, is read only up to one byte past the limit.
TEST(ReadWholeFile, StopsOneBytePastTheLimit) {
  // /dev/zero never ends and reports no size, so only the limit can stop the read.
  const int endless = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(endless, 0);
  auto data = read_whole_file(endless, 100'000);
  ::close(endless);
  ASSERT_TRUE(data) << data.error().message;
  // The 100,000 limit plus the single extra byte gives 100,001.
  EXPECT_EQ(data->size(), 100'001u);
}

TEST(FileDescriptorStream, ReadsAFileToItsEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string text = "header bytes";
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fflush(file), 0);
  const int fd = fileno(file);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  FileDescriptorStream stream(fd);
  Bytes buffer(text.size());
  ASSERT_TRUE(read_exact(stream, buffer));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text);
  EXPECT_EQ(*stream.read_some(buffer), 0u);
  std::fclose(file);
}

// Each descriptor-taking call gets -1 and must pass on the text for EBADF unchanged.
TEST(FileDescriptorCalls, ReportTheOperatingSystemError) {
  FileDescriptorStream stream(-1);
  Bytes buffer(4);
  const std::string bad_descriptor = "Bad file descriptor (os error 9)";
  auto got = stream.read_some(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, bad_descriptor);
  auto whole = read_whole_file(-1);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, bad_descriptor);
  auto size = file_size(-1);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message, bad_descriptor);
  // write_all returns a Status rather than a value, but carries the same error text.
  Status written = write_all(-1, buffer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, bad_descriptor);
}

// Reads a file whole and gives empty bytes on any failure, so a missing file or a non-regular
// entry reads as empty.
Bytes contents_of(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return {};
  return read_whole_file(file->fd()).value_or(Bytes{});
}

TEST(UnnamedFile, TakesOnlyAFreeNameAndLeavesNothingWhenDroppedUnnamed) {
  for (const NamingWay& way : kNamingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    const std::string folder = testing::fresh_folder("files-unnamed");
    const std::string taken = testing::write_file(folder + "/taken.bin", Bytes{7});
    // This link dangles because its target nowhere does not exist. The end of the test checks that
    // nothing followed the link to create that target.
    ASSERT_EQ(::symlink("nowhere", (folder + "/dangling.bin").c_str()), 0);
    const auto opened = std::make_shared<const Folder>(Folder::open(folder).value());
    {
      // Dropped without a name; the entry list checked at the end shows it left nothing behind.
      auto dropped = write_unnamed_file(opened, Bytes{3});
      ASSERT_TRUE(dropped) << dropped.error().message;
    }
    auto file = write_unnamed_file(opened, Bytes{1, 2});
    ASSERT_TRUE(file) << file.error().message;
    // An existing file and a dangling link both count as taken, and name_as_new reports that as a
    // value, not as an error.
    for (const std::string present : {"taken.bin", "dangling.bin"}) {
      auto refused = file->name_as_new(present);
      ASSERT_TRUE(refused) << refused.error().message;
      EXPECT_EQ(*refused, NewName::taken) << present;
    }
    // Anything but a single plain name in this folder is EINVAL: an empty name, dot entries, names
    // with a slash, and a name with an embedded NUL. That last one is built with explicit length
    // 10 so the NUL byte survives.
    for (const std::string& outside :
         std::vector<std::string>{"", ".", "..", "../fresh.bin", "sub/fresh.bin", std::string("fresh\0.bin", 10)}) {
      auto refused = file->name_as_new(outside);
      ASSERT_FALSE(refused) << outside;
      EXPECT_EQ(refused.error().message, os_error_text(EINVAL));
    }
    // The same unnamed file can still be named after the refused attempts.
    auto named = file->name_as_new("fresh.bin");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, NewName::named);
    EXPECT_EQ(contents_of(taken), Bytes{7});
    EXPECT_EQ(contents_of(folder + "/fresh.bin"), (Bytes{1, 2}));
    // Naming beside the dangling link must not have followed it to create its target.
    EXPECT_FALSE(std::filesystem::exists(folder + "/nowhere"));
    EXPECT_EQ(entries_of(folder), (std::vector<std::string>{"dangling.bin", "fresh.bin", "taken.bin"}));
  }
}

TEST(OpenFolder, OpensOnlyAFolderAtItsOwnName) {
  const std::string plain = testing::write_temp_file("files-plain.bin", Bytes{1});
  const std::string folder = testing::fresh_folder("files-opened");
  const std::string link = testing::temp_dir() + "/files-folder-link";
  std::filesystem::remove(link);
  // A link to the real folder, used below to show that Folder::open does not go through it.
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  struct Case {
    const char* what;
    std::string folder;
    int code;
  };
  // A link to a folder gives ENOTDIR just as a plain file does, so only a real folder at its own
  // name opens.
  const Case cases[] = {
      {"missing folder", testing::temp_dir() + "/files-no-such-folder", ENOENT},
      {"a file for a folder", plain, ENOTDIR},
      {"a link to a folder", link, ENOTDIR},
      {"NUL inside", testing::with_nul(testing::temp_dir(), "/x"), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = Folder::open(c.folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, os_error_text(c.code));
  }
  auto opened = Folder::open(folder);
  ASSERT_TRUE(opened) << opened.error().message;
  testing::write_file(folder + "/inside.bin", Bytes{1});
  // link_status looks the name up inside the opened folder.
  auto inside = link_status(*opened, "inside.bin");
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_TRUE(S_ISREG(inside->st_mode));
}

TEST(UnnamedFile, RefusesAFolderGoneWithTheSystemsText) {
  for (const NamingWay& way : kNamingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    const std::string folder = testing::fresh_folder("files-gone");
    const auto opened = std::make_shared<const Folder>(Folder::open(folder).value());
    // The folder is removed while still open, so writing into it must then fail with ENOENT.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    auto file = write_unnamed_file(opened, Bytes{1});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, os_error_text(ENOENT));
  }
}

// The file keeps its folder open: once the writer has let the folder go, the descriptor number
// it had is not free for another folder opened meanwhile, so the contents are named where they
// were written.
TEST(UnnamedFile, IsNamedInTheFolderItWasWrittenInAfterTheWriterLetsTheFolderGo) {
  for (const NamingWay& way : kNamingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    const std::string written_in = testing::fresh_folder("files-kept-folder");
    const std::string opened_since = testing::fresh_folder("files-other-folder");
    // The shared pointer is a temporary, so after this line only the unnamed file keeps the folder
    // alive.
    auto file = write_unnamed_file(std::make_shared<const Folder>(Folder::open(written_in).value()), Bytes{1, 2});
    ASSERT_TRUE(file) << file.error().message;
    // This folder is opened after the writer's own reference is gone. Had the file not kept its
    // folder open, this one could take the freed descriptor number.
    const Folder other = Folder::open(opened_since).value();
    auto named = file->name_as_new("photo.jpg");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(*named, NewName::named);
    EXPECT_EQ(contents_of(written_in + "/photo.jpg"), (Bytes{1, 2}));
    // Nothing landed in the folder opened meanwhile.
    EXPECT_EQ(entries_of(opened_since), std::vector<std::string>{});
  }
}

TEST(ReplaceFile, PutsTheNewContentsInPlaceWithTheModeAskedFor) {
  for (const NamingWay& way : kNamingWays) {
    const NamingWayScope scope(way.limit);
    const std::string folder = testing::fresh_folder("files-replaced");
    const std::string path = testing::write_file(folder + "/replaced.bin", Bytes{9, 9, 9});
    // The same path is replaced twice, so the second pass replaces a file that replace_file itself
    // made.
    for (bool sync : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", way.what, sync ? "synced" : "not synced"));
      // Each pass uses a distinct mode, 0640 then 0604, so a mode left over from the earlier pass
      // would be caught.
      const mode_t mode = sync ? 0640 : 0604;
      Status replaced =
          replace_file(path, Bytes{4, 5}, {.attributes = ReplacedAttributes{mode, std::nullopt}, .sync = sync});
      ASSERT_TRUE(replaced) << replaced.error().message;
      EXPECT_EQ(contents_of(path), (Bytes{4, 5}));
      auto info = path_status(path);
      ASSERT_TRUE(info);
      // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type
      // bits.
      EXPECT_EQ(info->st_mode & 07777, mode);
      // No temporary is left beside the replaced file.
      EXPECT_EQ(entries_of(folder), std::vector<std::string>{"replaced.bin"});
    }
    // When the parent folder is missing, the replacement fails with ENOENT rather than creating
    // the folder.
    Status in_missing_folder = replace_file(folder + "/no-folder/x.bin", Bytes{1}, {});
    ASSERT_FALSE(in_missing_folder);
    EXPECT_EQ(in_missing_folder.error().message, os_error_text(ENOENT));
  }
}

// Every entry of `folder` with its contents (empty for what is no regular file).
std::map<std::string, Bytes> folder_contents(const std::string& folder) {
  std::map<std::string, Bytes> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    found[entry.path().filename()] = contents_of(entry.path());
  }
  return found;
}

// Someone who may write beside a folder swaps its name, between its opening and a write, with
// a link to another folder: every way of writing, and the clean-up, still acts in the folder
// opened, and nothing behind the link is touched.
TEST(Folder, EveryWriteGoesIntoTheFolderOpenedWhenALinkTakesItsName) {
  // A name in the program's temporary form is planted in both folders; only the copy in the opened
  // folder may be swept.
  const std::string abandoned = ".tosvik-5555555555555555.tmp";
  for (const NamingWay& way : kWritingWays) {
    SCOPED_TRACE(way.what);
    const NamingWayScope scope(way.limit);
    const std::string root = testing::fresh_folder("files-swapped");
    const std::string named = root + "/out";
    const std::string elsewhere = root + "/elsewhere";
    const std::string link = root + "/link";
    for (const std::string& folder : {named, elsewhere}) {
      std::filesystem::create_directory(folder);
      testing::write_file(folder + "/photo.jpg", Bytes{7});
      testing::write_file(folder + "/" + abandoned, Bytes{8});
    }
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    const std::map<std::string, Bytes> elsewhere_before = folder_contents(elsewhere);
    const auto folder = std::make_shared<const Folder>(Folder::open(named).value());
    // RENAME_EXCHANGE swaps the two names atomically. From here on the path out is the link to
    // elsewhere, and the path link is the folder that was opened.
    ASSERT_EQ(::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);

    NewName new_name = NewName::taken;
    {
      auto unnamed = write_unnamed_file(folder, Bytes{1});
      ASSERT_TRUE(unnamed) << unnamed.error().message;
      auto taken = unnamed->name_as_new("new.jpg");
      ASSERT_TRUE(taken) << taken.error().message;
      // Whether new.jpg was actually named is recorded, and the expectation below includes it only
      // in that case.
      new_name = *taken;
    }
    // Like the unnamed write above, this call and the two after it take the opened Folder, not a
    // path, so none of them may resolve through the swapped name out.
    auto in_place = write_new_file(*folder, "in-place.jpg", Bytes{2});
    ASSERT_TRUE(in_place) << in_place.error().message;
    Status replaced = replace_file(folder, "photo.jpg", Bytes{3}, {});
    ASSERT_TRUE(replaced) << replaced.error().message;
    remove_abandoned_temporaries(*folder);

    // elsewhere, now reachable through out, must be unchanged byte for byte, including its own
    // planted temporary.
    EXPECT_EQ(folder_contents(elsewhere), elsewhere_before);
    std::map<std::string, Bytes> expected = {{"in-place.jpg", Bytes{2}}, {"photo.jpg", Bytes{3}}};
    if (new_name == NewName::named) expected["new.jpg"] = Bytes{1};
    EXPECT_EQ(folder_contents(link), expected);  // where the folder opened is now
  }
}

// The folder's hidden temporary files, as this program names them.
std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> names = entries_of(folder);
  // Keeps only names that carry the program's temporary prefix.
  std::erase_if(names, [](const std::string& name) { return !name.starts_with(".tosvik-"); });
  return names;
}

TEST(RemoveAbandonedTemporaries, TakesOnlyOurTemporaryFilesThatNoLivingWriterHolds) {
  const std::string folder = testing::fresh_folder("files-sweep");
  {
    testing::WriterUnderWay killed(folder);
    ASSERT_TRUE(killed.started());
  }
  // The finished writer is expected to have left exactly one temporary behind.
  const std::vector<std::string> left_by_the_killed = temporaries_in(folder);
  ASSERT_EQ(left_by_the_killed.size(), 1u);
  // A writer still running in another process; its temporary must survive the first sweep.
  testing::WriterUnderWay alive(folder);
  ASSERT_TRUE(alive.started());
  // With unnamed files ruled out, the in-process write below also gets a hidden temporary name.
  const NamingWayScope stand_ins(FileNamingLimit::no_unnamed_files);
  const auto opened = std::make_shared<const Folder>(Folder::open(folder).value());
  auto here = write_unnamed_file(opened, Bytes{4});  // a write under way in this process
  ASSERT_TRUE(here) << here.error().message;

  // Named as ours but no regular file, or held: all stay, and nothing behind a link is touched.
  testing::write_file(folder + "/target.bin", Bytes{1});
  // This and the next entries are named as temporaries but must stay: a link, a folder with a file
  // inside, a FIFO, and a regular file locked below.
  ASSERT_EQ(::symlink("target.bin", (folder + "/.tosvik-1111111111111111.tmp").c_str()), 0);
  std::filesystem::create_directory(folder + "/.tosvik-2222222222222222.tmp");
  testing::write_file(folder + "/.tosvik-2222222222222222.tmp/inside", Bytes{2});
  ASSERT_EQ(::mkfifo((folder + "/.tosvik-3333333333333333.tmp").c_str(), 0644), 0);
  const std::string held = testing::write_file(folder + "/.tosvik-4444444444444444.tmp", Bytes{3});
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  // An exclusive flock held from this process marks the file as still in use, so the sweep must
  // leave it.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Not quite our names: all stay.
  const std::vector<std::string> look_alikes = {
      ".tosvik-0123456789abcde.tmp",  ".tosvik-0123456789abcdef0.tmp", ".tosvik-0123456789ABCDEF.tmp",
      ".tosvik-0123456789abcdeg.tmp", "tosvik-0123456789abcdef.tmp",   ".tosvik-0123456789abcdef.tmp.jpg",
      ".tosvik-0123456789abcdef.TMP", ".Tosvik-0123456789abcdef.tmp",
  };
  // Each look-alike differs from the form .tosvik-, then 16 lowercase hex digits, then .tmp, in
  // one way. The differences are 15 or 17 digits, upper-case or non-hex digits, a missing dot, an
  // extra suffix, or changed case in .TMP or .Tosvik.
  for (const std::string& name : look_alikes) testing::write_file(folder + "/" + name, Bytes{5});
  // Named as ours and held by no one: goes.
  testing::write_file(folder + "/.tosvik-5555555555555555.tmp", Bytes{6});
  // A folder reached through a link is not opened, so not swept.
  const std::string linked = testing::fresh_folder("files-sweep-linked");
  testing::write_file(linked + "/.tosvik-6666666666666666.tmp", Bytes{7});
  const std::string link = folder + "/linked";
  // A link inside the swept folder leads to another folder that holds a temporary.
  ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);

  std::vector<std::string> before = entries_of(folder);
  remove_abandoned_temporaries(*opened);
  // The link does not open as a folder, so the sweep cannot descend through it.
  EXPECT_FALSE(Folder::open(link));
  std::vector<std::string> expected = before;
  // Only the ended writer's temporary and the unheld 5555 file should disappear.
  std::erase_if(expected, [&](const std::string& name) {
    return name == left_by_the_killed.front() || name == ".tosvik-5555555555555555.tmp";
  });
  EXPECT_EQ(entries_of(folder), expected);
  EXPECT_EQ(entries_of(linked), std::vector<std::string>{".tosvik-6666666666666666.tmp"});
  EXPECT_EQ(contents_of(folder + "/target.bin"), Bytes{1});
  EXPECT_EQ(contents_of(folder + "/.tosvik-2222222222222222.tmp/inside"), Bytes{2});

  // Once its writer is gone, a temporary file goes with the next sweep.
  before = entries_of(folder);
  // Ending the live writer and closing the locked descriptor frees two temporaries, so the next
  // sweep removes exactly two entries.
  alive.kill();
  ::close(holder);
  remove_abandoned_temporaries(*opened);
  EXPECT_EQ(entries_of(folder).size(), before.size() - 2);
  EXPECT_FALSE(std::filesystem::exists(held));
  // The write under way in this process is still whole and takes its name.
  auto named = here->name_as_new("named.bin");
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(*named, NewName::named);
  EXPECT_EQ(contents_of(folder + "/named.bin"), Bytes{4});
}

// The exit codes of the steps of the abandoning child below: 0 when every step went as meant.
enum AbandonStep {
  // Exit code 0 means every step in the child passed; any other value names the first step that
  // failed.
  kAllAsMeant,
  kNoTemporaryUnderWay,
  kTemporaryKept,
  kNamedAfterAll,
  kTemporaryAgain,
  kReplaced,
  kWrittenInPlace
};

// Runs in the forked child. With unnamed files ruled out, it starts a write so a hidden temporary
// sits beside photo.jpg, abandons all writes, and then checks that each later write is refused.
int abandon_a_write_under_way(const std::string& folder) {
  limit_file_naming_for_testing(FileNamingLimit::no_unnamed_files);
  const auto opened = std::make_shared<const Folder>(Folder::open(folder).value());
  auto under_way = write_unnamed_file(opened, Bytes{1, 2});
  // There should be two entries: photo.jpg and the write's temporary.
  if (!under_way || entries_of(folder).size() != 2) return kNoTemporaryUnderWay;
  abandon_unfinished_writes();
  // Abandoning must have removed that temporary, leaving only photo.jpg.
  if (entries_of(folder).size() != 1) return kTemporaryKept;
  // A failed naming and a taken result both pass; only an actual naming counts as a failure here.
  if (under_way->name_as_new("new.jpg").value_or(NewName::taken) == NewName::named) return kNamedAfterAll;
  // New writes must fail with the text for ECANCELED, not just fail in any way.
  if (auto later = write_unnamed_file(opened, Bytes{3}); later || later.error().message != os_error_text(ECANCELED)) {
    return kTemporaryAgain;
  }
  // An unnamed file that would need a hidden name to replace the old one is refused as well.
  limit_file_naming_for_testing(FileNamingLimit::none);
  // Even with no naming limit, replacing photo.jpg must fail; the parent later checks that its old
  // bytes remain.
  if (replace_file(folder + "/photo.jpg", Bytes{4}, {})) return kReplaced;
  // So is a file that would be written in place, where no other way is at hand.
  if (auto in_place = write_new_file(*opened, "new.jpg", Bytes{5});
      in_place || in_place.error().message != os_error_text(ECANCELED)) {
    return kWrittenInPlace;
  }
  return kAllAsMeant;
}

TEST(AbandonUnfinishedWrites, RemovesTheTemporaryFilesOfWritesUnderWayAndRefusesLaterOnes) {
  const std::string folder = testing::fresh_folder("files-abandoned");
  const std::string old = testing::write_file(folder + "/photo.jpg", Bytes{7});
  // In a process of its own: writes stay refused once abandoned.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the atexit handlers and stdio flushing that belong to the parent's copy of the
  // test runner.
  if (child == 0) _exit(abandon_a_write_under_way(folder));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kAllAsMeant);
  // The child's abandoned temporary is gone, and the old file kept its contents.
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(contents_of(old), Bytes{7});
}

}  // namespace
}  // namespace tosvik
