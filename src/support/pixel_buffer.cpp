/*
 * Checks the byte size of a decoded image with an overflow-checked product and a fixed ceiling,
 * then allocates it zero-filled with huge-page advice. Every refusal, including std::bad_alloc,
 * becomes an error value.
 */
#include "support/pixel_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace tosvik {

namespace {

std::optional<std::uint64_t> buffer_size(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel) {
  auto pixels = checked_mul(width, height);
  return pixels ? checked_mul(*pixels, bytes_per_pixel) : std::nullopt;
}

// Below this a buffer spans too few huge pages to be worth the advice.
constexpr std::size_t kHugePageAdviceMinimum = 8 * 1024 * 1024;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < kHugePageAdviceMinimum) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // madvise needs a page-aligned start, so the start is rounded up. With 4096-byte pages, a start
  // of 5000 becomes 8192, and the partial page before it gets no advice.
  const std::uintptr_t aligned = (start + page - 1) / page * page;
  // Only advice: a kernel without transparent huge pages refuses it and nothing changes.
  madvise(reinterpret_cast<void*>(aligned), start + bytes - aligned, MADV_HUGEPAGE);
}

Status check_pixel_buffer_size(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel) {
  auto size = buffer_size(width, height, bytes_per_pixel);
  if (!size) return fail("展開サイズが不正です");
  // A zero width or height gets the same message as an oversized buffer.
  if (width == 0 || height == 0 || *size > kMaxPixelBufferBytes) {
    return fail("画像の展開サイズが上限（512MiB）を超えています");
  }
  return {};
}

Result<Bytes> alloc_pixel_buffer(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel) {
  if (Status granted = check_pixel_buffer_size(width, height, bytes_per_pixel); !granted) return fail(granted.error());
  const std::uint64_t size = *buffer_size(width, height, bytes_per_pixel);
  // Only a zero bytes_per_pixel reaches here with size 0, because zero dimensions are refused
  // above.
  if (size == 0) return Bytes{};
  try {
    return large_zeroed_vector<std::uint8_t>(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail("画像メモリを確保できません");
  }
}

}  // namespace tosvik
