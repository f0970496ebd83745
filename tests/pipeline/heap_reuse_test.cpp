#include "pipeline/heap_reuse.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOSVIK_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOSVIK_SANITIZER_ALLOCATOR 1
#endif

namespace tosvik {
namespace {

constexpr std::size_t MiB = 1u << 20;

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// A heap block the size of a compressed input, every page touched, then freed; the resident
// size just before the free.
std::size_t free_a_touched_input() {
  constexpr std::size_t input_bytes = 24 * MiB;
  auto* block = static_cast<volatile char*>(std::malloc(input_bytes));
  EXPECT_NE(block, nullptr);
  for (std::size_t i = 0; i < input_bytes; i += 4096) block[i] = 1;
  const std::size_t resident = resident_bytes();
  std::free(const_cast<char*>(block));
  return resident;
}

TEST(HeapReuseDuringJob, FreedInputGoesBackToTheSystemOnlyBesideAPictureOutsideTheHeap) {
#ifdef TOSVIK_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps its own free lists";
#else
  const HeapReuseDuringJob job;
  struct Case {
    std::size_t picture_bytes;
    bool returned;
  } cases[] = {
      {10 * MiB, false},  // a reduced JPEG decode: the heap keeps the block for the next file
      {36 * MiB, true},   // a 12 MP RGB picture: mapped on its own, the freed block goes back
  };
  for (const Case& c : cases) {
    const std::size_t before_free = free_a_touched_input();
    return_free_heap_beside_picture(c.picture_bytes);
    const std::size_t after = resident_bytes();
    if (c.returned) {
      EXPECT_LT(after + 16 * MiB, before_free) << c.picture_bytes;
    } else {
      EXPECT_GT(after + 8 * MiB, before_free) << c.picture_bytes;
    }
  }
#endif
}

}  // namespace
}  // namespace tosvik
