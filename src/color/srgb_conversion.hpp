#pragma once
// Conversion of decoded pixels from an RGB source profile to sRGB with Little CMS.

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Takes the image over and returns it mapped to sRGB (relative colorimetric with black point
// compensation). 16-bit RGB and RGBA keep their layout and 8-bit RGB its buffer; every other
// layout comes back as 8-bit RGB, or 8-bit RGBA when it has alpha, with the alpha untouched.
// Only RGB source profiles are accepted.
Result<PixelImage> convert_to_srgb(PixelImage image, ByteSpan source_profile);

}  // namespace tosvik
