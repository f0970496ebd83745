#pragma once
// What of TIFF-structured EXIF data an output carries, and the orientation they give.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// The photo metadata of a TIFF file.
struct TiffFileFields {
  // The file has a field an output would carry: a descriptive field of its first page, or a
  // field of its Exif, GPS or Interoperability IFD; or one of those IFDs cannot be read.
  bool carries_fields = false;
  // Those fields written anew in the file's own byte order, without anything that describes the
  // file's own pixels, colour or pages and without its XMP, IPTC and Photoshop blocks; nothing
  // when there are none, when they cannot be read or when they do not fit the limit.
  std::optional<Bytes> within_limit;
};

TiffFileFields read_tiff_file_fields(ByteSpan file, std::size_t limit);

// EXIF data embedded in another container: nothing when they cannot be read or hold no field;
// otherwise the data as they stand when they fit the limit, and larger data written anew, in
// their own byte order, without the fields of IFD0 and the thumbnail IFD that describe the
// source's pixel or thumbnail layout, and nothing when even that does not fit.
std::optional<Bytes> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit);

// The Orientation field (0x0112) of IFD0 when it is a BYTE, SHORT or LONG whose first value is
// 1..8; nothing when the header, IFD0 or the field cannot be read or the field is missing, empty
// or anything else.
std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data);

}  // namespace tosvik
