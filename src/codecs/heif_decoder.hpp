#pragma once
// HEIC/HEIF decoding through libheif: the primary image with the container's rotation and
// mirroring applied (so it comes out upright), as 8-bit interleaved RGB. Every failure is
// wrapped in a message that tells what the system needs to open such files.

#include <string>

#include "imaging/pixel_image.hpp"
#include "support/result.hpp"

namespace tosvik {

// 8-bit RGB, rows packed.
Result<PixelImage> decode_heif_file(const std::string& path);

// "HEIC/HEIF decode failed: {inner}. To open HEIC/HEIF files, ..." around `inner`.
Error heif_decode_hint_error(const Error& inner);

}  // namespace tosvik
