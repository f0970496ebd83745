#include "codecs/encoder_input.hpp"

namespace tosvik {

Result<EncoderInput> encoder_input(std::size_t length, std::uint32_t width, std::uint32_t height) {
  // Both factors are 32-bit, so the pixel count fits 64 bits; dividing keeps the byte count
  // from overflowing.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) return fail("画像サイズが不正です");
  if (length % pixels == 0 && length / pixels == 3) return EncoderInput::rgb;
  if (length % pixels == 0 && length / pixels == 4) return EncoderInput::rgba;
  return fail("画像バッファの長さが不正です");
}

}  // namespace tosvik
