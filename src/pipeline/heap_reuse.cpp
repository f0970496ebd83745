#include "pipeline/heap_reuse.hpp"

#include <malloc.h>

#include <mutex>

namespace tosvik {
namespace {

// The largest threshold the allocator accepts: buffers up to this size come from its heaps,
// which then serve the next file's buffers of the same size; larger ones stay separate
// mappings.
constexpr int kLargestHeapBlock = 32 * 1024 * 1024;
// Freed memory at the top of a heap is kept up to this amount (a few large buffers) instead
// of being unmapped.
constexpr int kKeptFreeMemory = 64 * 1024 * 1024;

}  // namespace

HeapReuseDuringJob::HeapReuseDuringJob() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  });
}

HeapReuseDuringJob::~HeapReuseDuringJob() { malloc_trim(0); }

}  // namespace tosvik
