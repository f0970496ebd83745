#pragma once
// BMP decoding: the core, the 40-byte and the OS/2 64-byte info headers and the 40-byte one's
// extensions, no other size; 1, 2, 4 and 8-bit colour tables, 16, 24 and 32-bit pixels with or
// without bit-field masks, and RLE8 and RLE4 runs. 8-bit RGBA when the masks name an alpha
// channel, 8-bit RGB otherwise. Every field is checked against the data before it is used, and
// the picture against the decode limit before it is allocated.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<PixelImage> decode_bmp(ByteSpan data);

// The picture, and how many pixels the run-length reader stepped through one by one: only the
// part of each run inside the picture, which it draws. The rest of a run moves the position at
// once, so a file of runs costs no more than its picture and its bytes.
struct BmpDecoded {
  PixelImage image;
  std::uint64_t run_steps = 0;
};
Result<BmpDecoded> decode_bmp_counting_run_steps(ByteSpan data);

}  // namespace tosvik
