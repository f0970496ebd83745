#pragma once
// Memory limits of the conversion: fixed caps on input files and pixel buffers, a per-file
// estimate with a safety cap, and the process-wide budget from which every file reserves its
// estimate before it is decoded, waiting while the budget is used up.

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_format.hpp"
#include "platform/memory_status.hpp"
#include "support/bytes.hpp"
#include "support/pixel_buffer.hpp"
#include "support/poisonable_mutex.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint64_t kMaxInputFileBytes = 536'870'912;       // 512 MiB
inline constexpr std::uint64_t kMaxFileEstimateBytes = 2'147'483'648;  // 2 GiB
inline constexpr std::uint64_t kMinBudgetLimit = 2'147'483'648;        // 2 GiB
inline constexpr std::uint64_t kMaxBudgetLimit = 8'589'934'592;        // 8 GiB
inline constexpr std::uint64_t kEstimateBytesPerPixel = 24;
inline constexpr std::uint64_t kUnknownDimensionsPixelBytes = 1'610'612'736;  // 1.5 GiB
inline constexpr std::uint64_t kFileOverheadBytes = 67'108'864;               // 64 MiB
inline constexpr std::uint64_t kJpegHeaderReadExtraBytes = 65'536;
inline constexpr std::uint64_t kDimensionReadReservationBytes = 536'870'912;  // 512 MiB

// Bytes reserved at once against a limit; waiters sleep until their bytes fit.
class MemoryBudget {
 public:
  // Grants `bytes`, waiting without time-out until they fit under the limit.
  Result<std::uint64_t> acquire(std::uint64_t bytes);
  // Returns bytes (never below zero) and wakes every waiter. Never fails.
  void release(std::uint64_t bytes);
  // Sets the limit and wakes every waiter; reservations already granted keep their bytes.
  void set_limit(std::uint64_t limit);

  std::uint64_t in_use();
  std::uint64_t limit();

 private:
  friend struct MemoryBudgetTestAccess;
  PoisonableMutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  std::uint64_t limit_ = kMinBudgetLimit;
  std::uint64_t waiting_ = 0;  // callers asleep in acquire, so tests can tell that one blocks
};

// The bytes one file holds in a budget; dropping it gives them back.
class MemoryReservation {
 public:
  MemoryReservation(MemoryBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
  MemoryReservation(MemoryReservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
  }
  MemoryReservation& operator=(MemoryReservation&&) = delete;
  ~MemoryReservation() {
    if (budget_ != nullptr) budget_->release(bytes_);
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_;
  std::uint64_t bytes_;
};

// The budget limit for the machine's memory: the smaller of three quarters of the available
// and a quarter of the total memory, within 2..8 GiB; 2 GiB when the memory is not known.
std::uint64_t memory_budget_limit(const std::optional<MemoryStatus>& status);

// Sets the process budget's limit from the machine's memory.
void init_memory_budget();

// Twice the file size, 24 bytes a pixel (1.5 GiB when the size is not known) and 64 MiB,
// each sum saturating.
std::uint64_t estimate_file_memory(std::uint64_t file_size, const std::optional<ImageDimensions>& dimensions);

// Estimates what decoding the file needs and reserves it, waiting as long as needed.
Result<MemoryReservation> reserve_file_memory(const std::string& path);
Result<MemoryReservation> reserve_file_memory(MemoryBudget& budget, const std::string& path);

// The whole file, refused above 512 MiB.
Result<Bytes> read_input_file(const std::string& path);

}  // namespace tosvik
