#pragma once
// Full-size JPEG decoding for the general decoder: grey JPEGs to 8-bit grey, the others to
// 8-bit RGB. A stream the library only warns about (truncated data, say) still decodes.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<PixelImage> decode_jpeg(ByteSpan data);

}  // namespace tosvik
