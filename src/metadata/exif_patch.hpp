#pragma once
// Makes the EXIF of an output describe it: new pixel dimensions, normal orientation and sRGB,
// written over the old values in a copy of the APP1 Exif segment, so that nothing moves.

#include <cstdint>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// A dimension of 0 is left as it is. The result has exactly the segment's size. When the width
// or the orientation changes, IFD0's link to the thumbnail IFD is cut, since the thumbnail no
// longer matches.
Result<Bytes> patch_exif_segment(ByteSpan segment, std::uint32_t width, std::uint32_t height, bool reset_orientation,
                                 bool set_srgb);

}  // namespace tosvik
