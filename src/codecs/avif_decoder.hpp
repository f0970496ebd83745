#pragma once
// AVIF decoding with libavif's default (strict) settings to 8-bit RGBA; images without
// alpha come out opaque, 10- and 12-bit images are reduced to 8 bits.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The primary image as libavif decodes it, before the container's rotation and mirroring.
Result<PixelImage> decode_avif_pixels(ByteSpan data);

}  // namespace tosvik
