#pragma once
// HEIC/HEIF decoding through libheif: the primary image with the container's rotation and
// mirroring applied (so it comes out upright), as 8-bit interleaved RGB. Every failure is
// wrapped in a message that tells what the system needs to open such files.

#include <cstdint>
#include <string>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Rows packed, three bytes a pixel (R, G, B).
struct HeifRgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;
};

Result<HeifRgbImage> decode_heif_file(const std::string& path);

// "HEIC/HEIF decode failed: {inner}. To open HEIC/HEIF files, ..." around `inner`.
Error heif_decode_hint_error(const Error& inner);

}  // namespace tosvik
