#pragma once
// WebP decoding (the first frame of the bitstream): 8-bit RGBA when the file has alpha,
// 8-bit RGB otherwise.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<PixelImage> decode_webp(ByteSpan data);

}  // namespace tosvik
