#pragma once
// AVIF decoding with libavif's default (strict) settings to 8-bit RGBA; images without
// alpha come out opaque, 10- and 12-bit images are reduced to 8 bits. The container's
// rotation and mirroring are applied, so the picture comes out upright.

#include <span>

#include "imaging/pixel_image.hpp"
#include "metadata/isobmff.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The primary image as libavif decodes it, before the container's rotation and mirroring.
Result<PixelImage> decode_avif_pixels(ByteSpan data);

// Applies each step, first to last.
void apply_orientation_ops(PixelImage& image, std::span<const OrientationOp> ops);

// The pixel limit of the container is checked before libavif runs; its error, and that of
// the orientation properties, pass through unchanged.
Result<PixelImage> decode_avif(ByteSpan data);

}  // namespace tosvik
