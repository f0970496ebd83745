#pragma once
// BMP decoding: the core and the 40-byte info headers with their extensions; 1, 2, 4 and 8-bit
// colour tables, 16, 24 and 32-bit pixels with or without bit-field masks, and RLE8 and RLE4
// runs. 8-bit RGBA when the masks name an alpha channel, 8-bit RGB otherwise. Every field is
// checked against the data before it is used, and the picture against the decode limit before
// it is allocated.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<PixelImage> decode_bmp(ByteSpan data);

}  // namespace tosvik
