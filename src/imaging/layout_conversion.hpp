#pragma once
// Conversion of any pixel layout to 8-bit RGB or RGBA: grey is repeated into R, G and B,
// 16-bit samples become round(v * 255 / 65535), float samples are clamped to 0..1, scaled by
// 255 and rounded. An alpha channel stays alpha; a missing one becomes 255.

#include "imaging/pixel_image.hpp"

namespace tosvik {

PixelImage convert_to_rgb8(const PixelImage& image);
PixelImage convert_to_rgba8(const PixelImage& image);
// RGBA for layouts with alpha, RGB for the others.
PixelImage convert_to_8bit_by_channel_rule(const PixelImage& image);

}  // namespace tosvik
