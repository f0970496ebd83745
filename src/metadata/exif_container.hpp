#pragma once
// Where the TIFF-structured EXIF data of a TIFF, WebP or AVIF/HEIF file lie.

#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// The EXIF data inside `file` (beginning with the TIFF header for a well-formed file), or nothing
// when the container is not recognised or holds no EXIF.
std::optional<ByteSpan> find_container_exif(ByteSpan file);

}  // namespace tosvik
