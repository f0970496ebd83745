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

// An 8-bit RGBA image composited over white into 8-bit RGB, rounded to the nearest value:
// (c * a + 255 * (255 - a) + 127) / 255, so opaque pixels keep their colour exactly.
PixelImage flatten_onto_white(const PixelImage& rgba8);

}  // namespace tosvik
