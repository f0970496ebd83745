#pragma once
// WebP encoding of 8-bit RGB or RGBA output pixels with libwebp, lossy or lossless, with the
// ICC profile embedded through an extended-format (VP8X) header. EXIF and XMP are added
// afterwards by the WebP metadata writer, which keeps this VP8X chunk.

#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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
Result<Bytes> encode_webp_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height,
                                     std::uint8_t quality, bool lossless, std::optional<ByteSpan> icc_profile);

// Takes the pixels over and releases them before returning, on every path.
Result<Bytes> encode_webp(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          bool lossless, std::optional<ByteSpan> icc_profile);

// Rebuilds encoder output as RIFF, a VP8X chunk (ICC flag, plus the alpha flag when
// `transparency`), an ICCP chunk with the profile, then every chunk of the input except VP8X
// and ICCP. Without a profile (none or empty) the bytes come back unchanged.
Result<Bytes> embed_webp_icc(Bytes webp, std::uint32_t width, std::uint32_t height,
                             std::optional<ByteSpan> icc_profile, bool transparency);

}  // namespace tosvik
