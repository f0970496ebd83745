#pragma once
// TIFF-structured EXIF data written anew from a list of fields: compact, each value at an even
// offset, and each maker note carried whole to its new place.

#include <cstddef>
#include <optional>
#include <span>

#include "metadata/exif_fields.hpp"
#include "support/bytes.hpp"

namespace tosvik {

// The fields as TIFF-structured data in `order`, whose values they must already be in: IFD0,
// then the Exif, Interoperability, GPS and thumbnail IFDs that have fields, each IFD's entries
// sorted by tag.
//
// Callers hand it no damaged field: a damaged field has no value to write. A maker note keeps
// the data it was read from (`ExifField::data`), as the directories it links to may lie past
// its count; its offsets that count from the start of the data are made to name the same bytes
// at its new place, and a preview image whose data lie outside it is left out of it.
//
// Nothing when there is no field, when a maker note cannot be carried whole (its layout cannot
// be told, or it points outside the data or over itself), or when the result would be larger
// than `limit`.
std::optional<Bytes> write_exif_fields(std::span<const ExifField> fields, Endian order, std::size_t limit);

}  // namespace tosvik
