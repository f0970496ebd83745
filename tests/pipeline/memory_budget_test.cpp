/*
 * Checks the memory budget's single-threaded rules and the functions that feed it: the limit
 * derived from the machine's memory, the per-file estimate, and acquire and release counting, with
 * a reservation that returns its bytes when it ends. It also checks reserve_file_memory and
 * read_input_file at and just past their size limits, on every readable image format, on missing,
 * non-regular and NUL-cut paths, and with a poisoned lock. Large inputs are sparse files, so sizes
 * up to 512 MiB cost no disk writes.
 */
#include "pipeline/memory_budget.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"
#include "pipeline/memory_budget_access.hpp"
#include "pipeline/process_state.hpp"

namespace tosvik {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

// ftruncate sets the file's length without writing data, so a file of hundreds of MiB is made at
// once and reads back as zeros.
std::string sparse_file(const std::string& name, std::uint64_t size) {
  const std::string path = testing::temp_dir() + "/" + name;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

TEST(MemoryBudgetLimit, FollowsTheMachinesMemoryWithinTwoToEightGiB) {
  struct Case {
    std::uint64_t total, available, limit;
  } cases[] = {
      {16 * GiB, 12 * GiB, 4 * GiB},       {64 * GiB, 48 * GiB, 8 * GiB},         {4 * GiB, 4 * GiB, 2 * GiB},
      {32 * GiB, 10 * GiB, 8'053'063'680}, {9 * GiB, 3 * GiB, 2 * GiB + GiB / 4}, {0, 0, 2 * GiB},
  };
  // The expected limits agree with the smaller of a quarter of total and three quarters of
  // available memory, held within 2 to 8 GiB. For example, 32 GiB total and 10 available give 7.5
  // GiB (8,053,063,680 bytes), 9 and 3 give 2.25 GiB, and 0 and 0 fall to 2 GiB.
  for (auto c : cases) {
    EXPECT_EQ(memory_budget_limit(MemoryStatus{c.total, c.available}), c.limit) << c.total << " " << c.available;
  }
  // With no memory status, the limit falls back to the 2 GiB floor.
  EXPECT_EQ(memory_budget_limit(std::nullopt), 2 * GiB);
}

TEST(MemoryBudgetLimit, InitSetsTheProcessBudgetFromThisMachine) {
  init_memory_budget();
  EXPECT_EQ(process_memory_budget().limit(), memory_budget_limit(query_memory_status()));
  EXPECT_GE(process_memory_budget().limit(), 2 * GiB);
  EXPECT_LE(process_memory_budget().limit(), 8 * GiB);
}

TEST(EstimateFileMemory, AddsFileTwicePixelsAndOverhead) {
  // The expected values fit 2 bytes per file byte, 24 per pixel and 64 MiB: 2 × 10,000,000 + 24 ×
  // 48,000,000 + 67,108,864 = 1,239,108,864.
  EXPECT_EQ(estimate_file_memory(10'000'000, ImageDimensions{8000, 6000}), 1'239'108'864u);
  EXPECT_EQ(estimate_file_memory(0, ImageDimensions{10000, 10000}), 2'400'000'000u + 64 * MiB);
  // The largest image a tiny file may have, and one pixel more.
  EXPECT_LE(estimate_file_memory(0, ImageDimensions{86'682'282, 1}), kMaxFileEstimateBytes);
  // 86,682,282 pixels give 24 × 86,682,282 + 64 MiB = 2,147,483,632 bytes, within the cap; one
  // pixel more adds 24 and passes it.
  EXPECT_GT(estimate_file_memory(0, ImageDimensions{86'682'283, 1}), kMaxFileEstimateBytes);
  // Without dimensions, a file of 234,881,024 bytes reaches the cap exactly. ReserveFileMemory
  // below grants that size and refuses one byte more.
  EXPECT_EQ(estimate_file_memory(234'881'024, std::nullopt), kMaxFileEstimateBytes);
  // Sizes that would overflow 64 bits saturate at UINT64_MAX rather than wrap.
  EXPECT_EQ(estimate_file_memory(UINT64_MAX, ImageDimensions{UINT32_MAX, UINT32_MAX}), UINT64_MAX);
}

TEST(MemoryBudget, AcquireAndReleaseCountBytesAndReleaseSaturates) {
  MemoryBudget budget;
  EXPECT_EQ(budget.limit(), 2 * GiB);
  ASSERT_TRUE(budget.acquire(GiB));
  ASSERT_TRUE(budget.acquire(GiB));
  EXPECT_EQ(budget.in_use(), 2 * GiB);
  budget.release(GiB / 2);
  EXPECT_EQ(budget.in_use(), GiB + GiB / 2);
  budget.release(5 * GiB);
  EXPECT_EQ(budget.in_use(), 0u);
  {
    MemoryReservation reservation(budget, *budget.acquire(123));
    EXPECT_EQ(reservation.bytes(), 123u);
    // Moving hands the 123 bytes to moved without releasing them; they return when moved ends at
    // the scope's close.
    MemoryReservation moved(std::move(reservation));
    EXPECT_EQ(budget.in_use(), 123u);
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, PoisonedLockRefusesReservationsButNotReleases) {
  MemoryBudget budget;
  ASSERT_TRUE(budget.acquire(100));
  MemoryBudgetTestAccess::poison(budget);
  auto refused = budget.acquire(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "メモリ管理ロックエラー");
  // Releases and limit changes still work on the poisoned lock, so bytes held before the failure
  // can still be given back.
  budget.release(100);
  EXPECT_EQ(budget.in_use(), 0u);
  budget.set_limit(4 * GiB);
  EXPECT_EQ(budget.limit(), 4 * GiB);
  const std::string path = testing::write_temp_file("poisoned.bin", Bytes(10, 1));
  auto reservation = reserve_file_memory(budget, path);
  ASSERT_FALSE(reservation);
  EXPECT_EQ(reservation.error().message, "メモリ管理ロックエラー");
}

TEST(ReserveFileMemory, InputLimitAndEstimateCapAtTheirBoundaries) {
  MemoryBudget budget;
  struct Case {
    const char* name;
    std::uint64_t size;
    const char* error;  // nullptr: granted
  } cases[] = {
      {"at-input-limit.bin", 536'870'912, "画像処理に必要なメモリが安全上限を超えています"},
      {"over-input-limit.bin", 536'870'913, "入力ファイルが上限（512MiB）を超えています"},
      {"estimate-exactly-2gib.bin", 234'881'024, nullptr},
      {"estimate-over-2gib.bin", 234'881'025, "画像処理に必要なメモリが安全上限を超えています"},
  };
  // A 512 MiB file passes the input limit but its headerless estimate is over the cap. One byte
  // more fails on the input limit itself. 234,881,024 bytes is the largest headerless file
  // granted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reservation = reserve_file_memory(budget, sparse_file(c.name, c.size));
    if (c.error == nullptr) {
      ASSERT_TRUE(reservation) << reservation.error().message;
      // A granted reservation is released when it leaves scope at the end of the iteration, so
      // in_use holds only the current case's bytes.
      EXPECT_EQ(reservation->bytes(), kMaxFileEstimateBytes);
      EXPECT_EQ(budget.in_use(), kMaxFileEstimateBytes);
    } else {
      ASSERT_FALSE(reservation);
      EXPECT_EQ(reservation.error().message, c.error);
    }
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ReserveFileMemory, MissingFileGivesTheSystemText) {
  MemoryBudget budget;
  auto reservation = reserve_file_memory(budget, testing::temp_dir() + "/missing.jpg");
  ASSERT_FALSE(reservation);
  EXPECT_EQ(reservation.error().message, "No such file or directory (os error 2)");
}

TEST(ReserveFileMemory, UsesTheHeaderSizeOfEveryReadableFormat) {
  MemoryBudget budget;
  testing::TiffFixture tiff;
  tiff.width = 40;
  tiff.height = 30;
  struct Case {
    const char* name;
    std::string path;
    std::optional<ImageDimensions> dimensions;
  } cases[] = {
      {"jpeg", testing::write_temp_file("r.jpg", testing::encode_jpeg(64, 48)), ImageDimensions{64, 48}},
      {"jpeg by signature", testing::write_temp_file("r-jpeg.png", testing::encode_jpeg(16, 8)),
       ImageDimensions{16, 8}},
      {"png", testing::write_temp_file("r.png", testing::encode_png({4, 3, 2, 8, Bytes(36, 9), {}, {}})),
       ImageDimensions{4, 3}},
      {"webp", testing::write_temp_file("r.webp", testing::encode_webp(20, 10, false)), ImageDimensions{20, 10}},
      {"webp with alpha", testing::write_temp_file("ra.webp", testing::encode_webp(20, 10, true)),
       ImageDimensions{20, 10}},
      {"tiff", testing::write_tiff("r.tif", tiff), ImageDimensions{40, 30}},
      {"damaged jpeg header", testing::write_temp_file("bad.jpg", Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}),
       std::nullopt},
      {"unknown content named jpg", testing::write_temp_file("text.jpg", Bytes{'h', 'i'}), std::nullopt},
      {"unknown content", testing::write_temp_file("plain.dat", Bytes(100, 'x')), std::nullopt},
      {"empty file", testing::write_temp_file("empty.png", Bytes{}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat info {};
    ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
    auto reservation = reserve_file_memory(budget, c.path);
    ASSERT_TRUE(reservation) << reservation.error().message;
    // The reservation must equal the estimate from the stat size and the header's dimensions, or
    // from no dimensions when the header is damaged, unknown or absent. The JPEG saved as .png
    // shows that the signature decides, not the extension.
    EXPECT_EQ(reservation->bytes(), estimate_file_memory(static_cast<std::uint64_t>(info.st_size), c.dimensions));
    EXPECT_EQ(budget.in_use(), reservation->bytes());
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ReadInputFile, ReadsTheWholeFileUpToTheLimit) {
  const Bytes content{1, 2, 3, 4, 5};
  auto data = read_input_file(testing::write_temp_file("input.bin", content));
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, content);
  auto empty = read_input_file(testing::write_temp_file("input-empty.bin", Bytes{}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto missing = read_input_file(testing::temp_dir() + "/no-such-input.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto directory = read_input_file(testing::temp_dir());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");

  auto over = read_input_file(sparse_file("read-over.bin", 536'870'913));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "入力ファイルが上限（512MiB）を超えています");

  // Exactly 512 MiB is still read in full; the limit refuses only larger files.
  auto at_limit = read_input_file(sparse_file("read-at-limit.bin", 536'870'912));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), 536'870'912u);
}

// A pipe would block the worker for ever and a device would be read to the limit: both are
// refused before anything is read or reserved, as is a path the system would see cut short.
TEST(InputFiles, WhatIsNotARegularFileIsRefusedAtOnce) {
  testing::HangGuard guard;
  MemoryBudget budget;
  std::vector<testing::NonRegularInput> inputs = testing::non_regular_inputs("budget");
  const std::string readable = testing::write_temp_file("budget-readable.jpg", testing::encode_jpeg(8, 8));
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.what);
    auto reservation = reserve_file_memory(budget, input.path);
    ASSERT_FALSE(reservation);
    EXPECT_EQ(reservation.error().message, testing::kNotRegularText);
    // The refusal comes before reserving, so nothing stays counted against the budget.
    EXPECT_EQ(budget.in_use(), 0u);
    auto data = read_input_file(input.path);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message, testing::kNotRegularText);
  }
  for (const std::string& cut : {testing::with_nul(readable, ".jpg"), testing::with_nul(readable, "/x.jpg")}) {
    // Both the budget and the reader answer these with the system's EINVAL text, and nothing is
    // reserved or read.
    auto reservation = reserve_file_memory(budget, cut);
    ASSERT_FALSE(reservation);
    EXPECT_EQ(reservation.error().message, "Invalid argument (os error 22)");
    auto data = read_input_file(cut);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message, "Invalid argument (os error 22)");
  }
}

}  // namespace
}  // namespace tosvik
