#pragma once
// AVIF encoding of 8-bit RGB or RGBA output pixels with libavif (AV1 through libaom): 10-bit
// YCbCr 4:4:4, BT.601 full range, unassociated alpha, with the EXIF payload as the file's Exif
// item. The ICC profile and XMP are added afterwards by the AVIF metadata writer.

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The colour quantizer on the 0..255 scale (lower is better) for a quality of 1..100.
std::uint8_t avif_quantizer(std::uint8_t quality);
// The alpha plane's quantizer on the 0..255 scale, whatever the quality.
inline constexpr std::uint8_t avif_alpha_quantizer = 121;
// A 0..255 quantizer on libavif's 0..63 scale.
int libavif_quantizer(std::uint8_t quantizer);
// The encoder speed for a requested one: 0 taken as 1, above 10 taken as 10.
int avif_speed(std::uint8_t speed);

// Reads borrowed pixels (the trials of the size-limit search). `exif` is TIFF-structured EXIF
// data starting with its TIFF header; libavif refuses a payload without a TIFF header.
Result<Bytes> encode_avif_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     std::uint8_t speed, std::optional<ByteSpan> exif);

// Takes the pixels over and releases them before returning, on every path.
Result<Bytes> encode_avif(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          std::uint8_t speed, std::optional<ByteSpan> exif);

}  // namespace tosvik
