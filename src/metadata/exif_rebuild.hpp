#pragma once
// What of TIFF-structured EXIF data an output carries, and the orientation they give.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The photo metadata of a TIFF file (the descriptive fields of its first page and its Exif, GPS
// and Interoperability IFDs) written anew in the file's own byte order, without anything that
// describes the file's own pixels, colour or pages and without its XMP, IPTC and Photoshop blocks.
// Nothing when the file has no such field; an error saying why when it has some that cannot all
// be kept: an IFD or a field that cannot be read, or the writer's refusal.
Result<std::optional<Bytes>> read_tiff_file_fields(ByteSpan file, std::size_t limit);

// EXIF data embedded in another container: nothing when they hold no field; otherwise the data as
// they stand when they fit the limit, and larger data written anew, in their own byte order,
// without the fields of IFD0 and the thumbnail IFD that describe the source's pixel or thumbnail
// layout. An error saying why when the data cannot be read, or when written anew they would lose
// a field or not fit.
Result<std::optional<Bytes>> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit);

// The Orientation field (0x0112) of IFD0 when it is a BYTE, SHORT or LONG whose first value is
// 1..8; nothing when the header, IFD0 or the field cannot be read or the field is missing, empty
// or anything else.
std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data);

}  // namespace tosvik
