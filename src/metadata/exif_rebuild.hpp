#pragma once
// Reading and rewriting TIFF-structured EXIF data through the EXIF library.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// Nothing when the EXIF library cannot read `tiff_data` or finds no field in it. Otherwise the
// data as they stand when they fit `limit` bytes; larger data are written anew, in their own byte
// order, without the fields of IFD0 and the thumbnail IFD that describe the source's pixel or
// thumbnail layout, and nothing when even that does not fit or loses any of the other fields.
std::optional<Bytes> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit);

// True when the EXIF library reads a field from `tiff_data` other than those that describe the
// source's pixel or thumbnail layout: a field an output would carry.
bool has_fields_beyond_layout(ByteSpan tiff_data);

// The Orientation field (0x0112) of IFD0 when it is a BYTE, SHORT or LONG whose first value is
// 1..8; nothing when the data cannot be read or the field is missing, empty or anything else.
std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data);

}  // namespace tosvik
