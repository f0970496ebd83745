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

// Which way to decode: the fastest, where 8-bit grey, grey with alpha, RGB and RGBA files that
// are not interlaced are inflated and unfiltered by our own code and everything else by
// libspng, or libspng alone (tests compare the two). Both give the same pixels and refuse
// damaged image data with the same texts.
enum class PngDecodePath { fastest, general };

Result<PixelImage> decode_png(ByteSpan data, PngDecodePath path = PngDecodePath::fastest);
// Takes the file's bytes over, so that the image data can be joined inside them and freed
// before the filters are undone.
Result<PixelImage> decode_png(Bytes&& file);

}  // namespace tosvik
