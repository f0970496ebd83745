/*
 * Keeps a shared byte budget that workers draw on before they touch a file, and estimates how much
 * each file draws. A reservation is sized in two stages: a temporary one while the header is read
 * for pixel dimensions, then one for the file's bytes twice over plus its pixel buffers and
 * overhead. acquire blocks on the condition variable until the draw fits under the limit, and
 * release and set_limit wake every waiter to check again. Sums and products saturate at the
 * largest 64-bit value, so an overflowing estimate reads as too large instead of wrapping.
 */
#include "pipeline/memory_budget.hpp"

#include <algorithm>
#include <limits>

#include "codecs/image_decoder.hpp"
#include "codecs/image_file.hpp"
#include "codecs/turbojpeg_decompress.hpp"
#include "metadata/jpeg_header.hpp"
#include "pipeline/process_state.hpp"
#include "platform/files.hpp"
#include "support/byte_stream.hpp"

namespace tosvik {
namespace {

constexpr const char* kLockError = "メモリ管理ロックエラー";
constexpr const char* kInputTooLarge = "入力ファイルが上限（512MiB）を超えています";
constexpr const char* kInputGrew = "入力ファイルが上限を超えています";
constexpr const char* kEstimateTooLarge = "画像処理に必要なメモリが安全上限を超えています";

// The buffer of the stream from which a JPEG header is read.
constexpr std::size_t kHeaderReadBuffer = 8192;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// Width and height from the header segments of the open JPEG, read no further than `size`
// bytes; nothing when either step fails.
std::optional<ImageDimensions> read_jpeg_dimensions(ImageFile& file, std::uint64_t size) {
  FileDescriptorStream raw(fileno(file.stream()));
  // The limit keeps header parsing within the size seen at stat time, so a file that grows
  // meanwhile is not read past it.
  LimitedByteStream limited(raw, size);
  BufferedByteStream buffered(limited, kHeaderReadBuffer);
  auto header = read_jpeg_header(buffered);
  if (!header) return std::nullopt;
  auto decompressor = TurboJpegDecompressor::init();
  if (!decompressor || !decompressor->decompress_header(*header)) return std::nullopt;
  return ImageDimensions{decompressor->width(), decompressor->height()};
}

// The pixel size of the file, under a temporary reservation while it is read; nothing when
// it cannot be read. Only a refused temporary reservation is an error.
Result<std::optional<ImageDimensions>> read_dimensions(MemoryBudget& budget, const std::string& path,
                                                       std::uint64_t size) {
  auto file = ImageFile::open(path);
  if (!file) return std::optional<ImageDimensions>();
  auto format = file->detect_format();
  if (!format) return std::optional<ImageDimensions>();
  const bool jpeg = *format == ImageFormat::jpeg;
  // A JPEG header read is charged twice the file size plus a fixed extra, and every other format a
  // fixed amount; for a 10 MB JPEG that is 20 MB plus the extra.
  const std::uint64_t temporary = jpeg ? saturating_add(saturating_mul(2, size), kJpegHeaderReadExtraBytes)
                                       : kDimensionReadReservationBytes;
  auto granted = budget.acquire(temporary);
  if (!granted) return fail(granted.error());
  MemoryReservation held(budget, *granted);
  if (jpeg) return read_jpeg_dimensions(*file, size);
  // A file whose format was not recognised still went through the temporary reservation but yields
  // no dimensions.
  if (!format->has_value()) return std::optional<ImageDimensions>();
  return read_image_dimensions(*file, **format);
}

}  // namespace

Result<std::uint64_t> MemoryBudget::acquire(std::uint64_t bytes) {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return fail(kLockError);
  // Saturation makes an overflowing sum count as over the limit; waiting_ counts the sleepers
  // while the lock is dropped, and the poison check is repeated after each wake.
  while (saturating_add(in_use_, bytes) > limit_) {
    ++waiting_;
    changed_.wait(guard.native());
    --waiting_;
    if (guard.poisoned()) return fail(kLockError);
  }
  in_use_ += bytes;
  return bytes;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    auto guard = mutex_.lock();  // a poisoned lock is used as if sound
    // Clamped at zero, so releasing more than is held never wraps in_use_.
    in_use_ -= std::min(in_use_, bytes);
  }
  changed_.notify_all();
}

void MemoryBudget::set_limit(std::uint64_t limit) {
  {
    auto guard = mutex_.lock();  // a poisoned lock is used as if sound
    limit_ = limit;
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::in_use() {
  auto guard = mutex_.lock();
  return in_use_;
}

std::uint64_t MemoryBudget::limit() {
  auto guard = mutex_.lock();
  return limit_;
}

std::uint64_t memory_budget_limit(const std::optional<MemoryStatus>& status) {
  if (!status) return kMinBudgetLimit;
  const std::uint64_t available = status->available_physical;
  // Three quarters of available memory, capped at a quarter of the total: 8 GiB free of 16 GiB
  // gives min(6, 4) = 4 GiB before clamping.
  const std::uint64_t value = std::min(available - available / 4, status->total_physical / 4);
  return std::clamp(value, kMinBudgetLimit, kMaxBudgetLimit);
}

void init_memory_budget() { process_memory_budget().set_limit(memory_budget_limit(query_memory_status())); }

std::uint64_t estimate_file_memory(std::uint64_t file_size, const std::optional<ImageDimensions>& dimensions) {
  const std::uint64_t pixels =
      dimensions ? saturating_mul(saturating_mul(kEstimateBytesPerPixel, dimensions->width), dimensions->height)
                 : kUnknownDimensionsPixelBytes;
  // For a 4 MB file with known dimensions this is 8 MB, plus kEstimateBytesPerPixel times width
  // times height, plus kFileOverheadBytes.
  return saturating_add(saturating_add(saturating_mul(2, file_size), pixels), kFileOverheadBytes);
}

Result<MemoryReservation> reserve_file_memory(const std::string& path) {
  return reserve_file_memory(process_memory_budget(), path);
}

Result<MemoryReservation> reserve_file_memory(MemoryBudget& budget, const std::string& path) {
  auto info = regular_file_status(path);
  if (!info) return fail(info.error());
  const auto size = static_cast<std::uint64_t>(info->st_size);
  if (size > kMaxInputFileBytes) return fail(kInputTooLarge);
  auto dimensions = read_dimensions(budget, path, size);
  if (!dimensions) return fail(dimensions.error());
  const std::uint64_t estimate = estimate_file_memory(size, *dimensions);
  // An estimate above the cap fails at once instead of waiting for budget to free up.
  if (estimate > kMaxFileEstimateBytes) return fail(kEstimateTooLarge);
  auto granted = budget.acquire(estimate);
  if (!granted) return fail(granted.error());
  return MemoryReservation(budget, *granted);
}

Result<Bytes> read_input_file(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  auto size = file_size(file->fd());
  if (!size) return fail(size.error());
  if (*size > kMaxInputFileBytes) return fail(kInputTooLarge);
  auto data = read_whole_file(file->fd(), kMaxInputFileBytes, *size);
  if (!data) return fail(data.error());
  // Checked again after reading, because the file can grow between the size query and the read.
  if (data->size() > kMaxInputFileBytes) return fail(kInputGrew);
  return data;
}

}  // namespace tosvik
