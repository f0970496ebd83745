/*
 * Tests the parsing of meminfo text into total and available physical memory in bytes, the refusal
 * of missing or malformed lines, and a live query of this machine.
 */
#include "platform/memory_status.hpp"

#include <gtest/gtest.h>

namespace tosvik {
namespace {

TEST(ParseMeminfo, ReadsTotalAndAvailableInBytes) {
  auto status = parse_meminfo("MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:   12000000 kB\n");
  ASSERT_TRUE(status);
  // Values are read in kB, so 16384000 kB becomes 16384000 × 1024 bytes; the MemFree line plays no
  // part.
  EXPECT_EQ(status->total_physical, 16384000ull * 1024);
  EXPECT_EQ(status->available_physical, 12000000ull * 1024);
}

TEST(ParseMeminfo, FailsWithoutBothLinesOrWithBadValues) {
  // The last case, 2^54 kB, is 2^64 bytes, one past the largest 64-bit value, so the conversion
  // must be refused.
  const char* cases[] = {
      "",
      "MemTotal: 100 kB\n",
      "MemAvailable: 100 kB\n",
      "MemTotal: x kB\nMemAvailable: 100 kB\n",
      "MemTotal: 100 MB\nMemAvailable: 100 kB\n",
      "MemTotal: 99999999999999999999 kB\nMemAvailable: 100 kB\n",
      "MemTotal: 18014398509481984 kB\nMemAvailable: 100 kB\n",  // overflows in bytes
  };
  for (const char* text : cases) EXPECT_FALSE(parse_meminfo(text)) << text;
}

TEST(QueryMemoryStatus, ReportsThisMachine) {
  auto status = query_memory_status();
  ASSERT_TRUE(status);
  EXPECT_GT(status->total_physical, 0u);
  EXPECT_LE(status->available_physical, status->total_physical);
}

}  // namespace
}  // namespace tosvik
