#pragma once
// PNG decoding: grey, grey with alpha, RGB and RGBA at 8 or 16 bits as stored; palettes
// expand to RGB, or RGBA when they carry transparency; a tRNS colour key becomes alpha.
// Grey below 8 bits is scaled to 8. Samples are not gamma-corrected.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Bounds one chunk other than the image data, and all cached chunks together.
inline constexpr std::size_t kPngChunkMemoryLimit = 64u << 20;

Result<PixelImage> decode_png(ByteSpan data);

}  // namespace tosvik
