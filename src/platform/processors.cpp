/*
 * Turns the online processor count from sysconf into the data-parallel pool size, which is
 * computed once per process by a function-local static.
 */
#include "platform/processors.hpp"

#include <unistd.h>

#include <algorithm>

namespace tosvik {

std::uint32_t logical_processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on error; that and zero become 0, and a larger count is capped at
  // UINT32_MAX.
  return count > 0 ? static_cast<std::uint32_t>(std::min<long>(count, UINT32_MAX)) : 0;
}

std::uint32_t data_parallel_pool_size(std::uint32_t processors) {
  if (processors == 0) return 4;
  return std::clamp<std::uint32_t>(processors, 2, 4);
}

std::uint32_t data_parallel_pool_size() {
  static const std::uint32_t size = data_parallel_pool_size(logical_processor_count());
  return size;
}

}  // namespace tosvik
