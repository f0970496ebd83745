#pragma once
// TIFF-structured EXIF data written anew from a list of fields: compact, each value at an even
// offset, and each maker note carried whole to its new place.

#include <cstddef>
#include <optional>
#include <span>

#include "metadata/exif_fields.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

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
// Nothing when there is no field. An error saying why the fields cannot be written: a maker note
// that cannot be carried whole (the maker-note modules' own reason: its layout cannot be told, or
// it points outside the data or over itself), an IFD with more entries than its count can say, or
// a result larger than `limit`.
Result<std::optional<Bytes>> write_exif_fields(std::span<const ExifField> fields, Endian order, std::size_t limit);

// The reasons of the writer's own refusals.
inline constexpr char kNoteCountNotByteSized[] = "メーカーノートの型ではその大きさを記せません";
inline constexpr char kTooManyIfdEntries[] = "IFDの項目が多すぎます";
inline constexpr char kExifOverLimit[] = "書き直したEXIFが上限（{}バイト）を超えています";

}  // namespace tosvik
