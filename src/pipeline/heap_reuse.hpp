#pragma once
// Keeps the pixel buffers that a worker frees within the process while a job runs, so the next
// file's buffers of about the same size reuse pages that are already mapped instead of
// faulting in (and having the kernel clear) fresh ones for every file. The allocator is set up
// for this by the first job and stays so for the rest of the process; the free memory goes back
// to the system when each job ends.

#include <cstddef>

namespace tosvik {

class HeapReuseDuringJob {
 public:
  HeapReuseDuringJob();
  ~HeapReuseDuringJob();
  HeapReuseDuringJob(const HeapReuseDuringJob&) = delete;
  HeapReuseDuringJob& operator=(const HeapReuseDuringJob&) = delete;
};

// Gives the heaps' free memory back to the system once a decoded picture of `picture_bytes` is
// held that is too large for the heaps: such a picture has pages of its own, and the input just
// freed beside it would otherwise stay resident through the resize and encode, adding to the
// job's peak.
void return_free_heap_beside_picture(std::size_t picture_bytes);

}  // namespace tosvik
