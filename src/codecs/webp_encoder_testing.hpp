#pragma once
// For tests only: steps of the WebP encoder that its header does not show, so that libwebp's
// types stay out of the code that encodes.

#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tosvik {

// libwebp's name of an encoding error code, e.g. "VP8_ENC_ERROR_OUT_OF_MEMORY".
std::string_view webp_error_name(WebPEncodingError code);

// The writer callback of the lossy path: appends to the Bytes that picture->custom_ptr names.
int webp_memory_writer(const std::uint8_t* data, std::size_t length, const WebPPicture* picture);

}  // namespace tosvik
