#pragma once
// WebP encoding of 8-bit RGB or RGBA output pixels with libwebp, lossy or lossless. The result
// is the image without its container, as webp_image_chunks gives it; write_webp_file makes
// the file, with its ICC profile, EXIF and XMP.

#include <cstdint>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Reads borrowed pixels (the trials of the size-limit search). `quality` serves lossy output
// only; lossless output is the same whatever it is.
Result<Bytes> encode_webp_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     bool lossless);

// Takes the pixels over and releases them before returning, on every path.
Result<Bytes> encode_webp(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality, bool lossless);

}  // namespace tosvik
