#pragma once
// GIF decoding through giflib: the first frame drawn onto the logical screen, which is the
// picture. 8-bit RGBA when the frame has a transparent colour or leaves part of the screen
// uncovered (that part is transparent), 8-bit RGB otherwise. Later frames are not read.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<PixelImage> decode_gif(ByteSpan data);

}  // namespace tosvik
