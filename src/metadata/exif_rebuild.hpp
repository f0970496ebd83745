#pragma once
// Reading and rewriting TIFF-structured EXIF data through the EXIF library.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// What one reading of TIFF-structured data by the EXIF library gives.
struct ExifReading {
  // A field other than those that describe the source's pixel or thumbnail layout: a field an
  // output would carry.
  bool carries_fields = false;
  // Nothing when the library cannot read the data or finds no field in them. Otherwise the data
  // as they stand when they fit the limit; larger data written anew, in their own byte order,
  // without the fields of IFD0 and the thumbnail IFD that describe the source's pixel or
  // thumbnail layout, and nothing when even that does not fit or loses any of the other fields.
  std::optional<Bytes> within_limit;
};

ExifReading read_exif_fields(ByteSpan tiff_data, std::size_t limit);

// read_exif_fields(tiff_data, limit).within_limit.
std::optional<Bytes> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit);

// The Orientation field (0x0112) of IFD0 when it is a BYTE, SHORT or LONG whose first value is
// 1..8; nothing when the data cannot be read or the field is missing, empty or anything else.
std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data);

}  // namespace tosvik
