#pragma once
// WebP encoding of 8-bit RGB or RGBA output pixels with libwebp, lossy or lossless. The result
// is the image without its container, as webp_image_chunks gives it; write_webp_file makes
// the file, with its ICC profile, EXIF and XMP.

#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// libwebp's name of an encoding error code, e.g. "VP8_ENC_ERROR_OUT_OF_MEMORY".
std::string_view webp_error_name(WebPEncodingError code);

// The writer callback of the lossy path: appends to the Bytes that picture->custom_ptr names.
int webp_memory_writer(const std::uint8_t* data, std::size_t length, const WebPPicture* picture);

// Reads borrowed pixels (the trials of the size-limit search). `quality` serves lossy output
// only; lossless output is the same whatever it is.
Result<Bytes> encode_webp_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     bool lossless);

// Takes the pixels over and releases them before returning, on every path.
Result<Bytes> encode_webp(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality, bool lossless);

}  // namespace tosvik
