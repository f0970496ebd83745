#pragma once
// The photometric interpretation of a TIFF, read without a decoder, so that print images are
// recognised before anything else reads the file.

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

// Separated samples: a CMYK image.
inline constexpr std::uint16_t kPhotometricSeparated = 5;

// Tag 262 (PhotometricInterpretation) of the first directory of a classic or BigTIFF file;
// nothing when the data do not reach it.
std::optional<std::uint16_t> probe_tiff_photometric(ByteSpan data);

}  // namespace tosvik
