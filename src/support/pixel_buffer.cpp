#include "support/pixel_buffer.hpp"

#include <new>

namespace tosvik {

Result<Bytes> alloc_pixel_buffer(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel) {
  auto pixels = checked_mul(width, height);
  auto size = pixels ? checked_mul(*pixels, bytes_per_pixel) : std::nullopt;
  if (!size) return fail("展開サイズが不正です");
  if (width == 0 || height == 0 || *size > kMaxPixelBufferBytes) {
    return fail("画像の展開サイズが上限（512MiB）を超えています");
  }
  if (*size == 0) return Bytes{};
  try {
    return Bytes(static_cast<std::size_t>(*size), 0);
  } catch (const std::bad_alloc&) {
    return fail("画像メモリを確保できません");
  }
}

}  // namespace tosvik
