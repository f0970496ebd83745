#pragma once
// Keeps the pixel buffers that a worker frees within the process while a job runs, so the next
// file's buffers of about the same size reuse pages that are already mapped instead of
// faulting in (and having the kernel clear) fresh ones for every file. The allocator is set up
// for this by the first job and stays so for the rest of the process; the free memory goes back
// to the system when each job ends.

namespace tosvik {

class HeapReuseDuringJob {
 public:
  HeapReuseDuringJob();
  ~HeapReuseDuringJob();
  HeapReuseDuringJob(const HeapReuseDuringJob&) = delete;
  HeapReuseDuringJob& operator=(const HeapReuseDuringJob&) = delete;
};

}  // namespace tosvik
