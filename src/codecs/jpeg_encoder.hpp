#pragma once
// JPEG encoding of 8-bit RGB output pixels, baseline or progressive, without metadata (the
// container writers add EXIF, XMP and ICC segments afterwards).

#include <cstdint>
#include <string_view>

#include "codecs/encoder_options.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// TJSAMP_444 for exactly "4:4:4" and TJSAMP_422 for exactly "4:2:2" once surrounding white
// space is removed; TJSAMP_420 for any other text.
int jpeg_subsampling(std::string_view chroma_subsampling);

// Reads borrowed pixels (the trials of the size-limit search encode the same pixels repeatedly).
Result<Bytes> encode_jpeg_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     const JpegOptions& options);

// Takes the pixels over and releases them before returning, on every path.
Result<Bytes> encode_jpeg(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          const JpegOptions& options);

}  // namespace tosvik
