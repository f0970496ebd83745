#pragma once
// Where the TIFF-structured EXIF data of a TIFF, WebP or AVIF/HEIF file lie.

#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// True for "II*", 0 or "MM", 0, "*" at the start. A TIFF file is itself TIFF-structured EXIF data.
bool starts_with_tiff_header(ByteSpan data);

// A copy of the EXIF data in a WebP `EXIF` chunk or in the `Exif` item of the primary image of
// an AVIF/HEIF file, without any "Exif", 0, 0 prefix; nothing when the container is not one of
// these, cannot be read or holds no EXIF.
std::optional<Bytes> copy_embedded_exif(ByteSpan file);

}  // namespace tosvik
