#pragma once
// PNG decoding: grey, grey with alpha, RGB and RGBA at 8 or 16 bits as stored; palettes
// expand to RGB, or RGBA when they carry transparency; a tRNS colour key becomes alpha.
// Grey below 8 bits is scaled to 8. Samples are not gamma-corrected.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Limits for everything but the image data: one ancillary chunk, and all of them together.
inline constexpr std::size_t kPngChunkSizeLimit = 64u << 20;
inline constexpr std::size_t kPngChunkCacheLimit = 64u << 20;

Result<PixelImage> decode_png(ByteSpan data);

}  // namespace tosvik
