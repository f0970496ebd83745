#pragma once
// The layout of encoder input, told by the buffer length: 8-bit RGB or RGBA rows without gaps.

#include <cstddef>
#include <cstdint>

#include "support/result.hpp"

namespace tosvik {

enum class EncoderInput { rgb, rgba };

// Fails with "画像サイズが不正です" when width × height is 0 and with "画像バッファの長さが不正です"
// when the length is neither width × height × 3 nor width × height × 4.
Result<EncoderInput> encoder_input(std::size_t length, std::uint32_t width, std::uint32_t height);

}  // namespace tosvik
