#pragma once
// Small byte probes used before and beside colour reading: the photometric interpretation of
// a TIFF, wide-gamut names in profile bytes, and PNG's fixed-point numbers.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/bytes.hpp"

namespace tosvik {

// Tag 262 (PhotometricInterpretation) of the first directory of a classic or BigTIFF file,
// read without a decoder; nothing when the data does not reach it. 5 means CMYK.
std::optional<std::uint16_t> probe_tiff_photometric(ByteSpan data);

// True when the bytes contain one of the names of the wide-gamut RGB spaces anywhere.
bool has_wide_gamut_name(ByteSpan data);

// Each 4-byte big-endian unsigned value of a PNG gAMA or cHRM payload divided by 100000.
std::vector<double> read_png_fixed_point(ByteSpan payload);

}  // namespace tosvik
