#pragma once
// JPEG decoding through libjpeg-turbo at the smallest scale that still reaches the largest
// wanted size, falling back to the general decoder at full size when libjpeg-turbo fails.

#include <cstdint>
#include <span>

#include "codecs/turbojpeg_decompress.hpp"
#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Among the factors that do not enlarge (and, when scaled decoding is wanted, whose scaled
// long edge reaches `target`), the one with the smallest scaled area, the earlier on ties;
// 1/1 when none qualifies or scaled decoding is not wanted.
JpegScalingFactor select_jpeg_scaling_factor(std::span<const JpegScalingFactor> factors, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t long_edge, bool scaled_wanted,
                                             std::uint32_t target);

// The libjpeg-turbo path alone: 8-bit RGB at the chosen scale, or its error.
Result<PixelImage> decode_jpeg_with_turbojpeg(ByteSpan data, bool allow_scaled_decode, std::uint32_t target_long_edge);

// The libjpeg-turbo path, else the general decoder on the same bytes; only the general
// decoder's error is ever returned.
Result<PixelImage> decode_jpeg_input(ByteSpan data, bool allow_scaled_decode, std::uint32_t target_long_edge);

}  // namespace tosvik
