#pragma once
// The image data of a non-interlaced PNG with 8-bit samples, decoded without a general PNG
// library: the zlib stream inflated by libdeflate into one buffer of filtered scanlines, and
// the filters undone in that same buffer, so the pixels end up packed at its start.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The scanlines of `height` rows of `row_size` bytes, each led by its filter byte, from the
// whole zlib stream, which the file held in pieces of the given lengths (its IDAT chunks).
// A stream of exactly the image is inflated in one go; any other gets the verdict of a
// reader that takes the rows one by one as the pieces arrive: data beyond the last row is
// not read, and a bad filter byte before the damage is reported as such.
Result<Bytes> inflate_scanlines(ByteSpan stream, std::span<const std::size_t> pieces, std::size_t row_size,
                                std::uint32_t height);

// Undoes the row filters of the scanlines in place and leaves `height` packed rows of
// `row_size` bytes; `pixel_size` (1 to 4) is the byte distance to the pixel on the left.
Status unfilter_scanlines(Bytes& scanlines, std::size_t row_size, std::uint32_t height, std::size_t pixel_size);

}  // namespace tosvik
