#pragma once
// The processor count the system reports, and the size of the process-wide data-parallel pool
// that AVIF encoding spreads its work over.

#include <cstdint>

namespace tosvik {

// The number of logical processors online; 0 when the system cannot tell.
std::uint32_t logical_processor_count();

// Pool threads for a reported processor count: 4 when it is 0, otherwise the count clamped to 2..4.
std::uint32_t data_parallel_pool_size(std::uint32_t processors);

// The pool size for this machine. Computed once; the pool is never resized.
std::uint32_t data_parallel_pool_size();

}  // namespace tosvik
