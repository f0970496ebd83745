#pragma once
// Small byte probes used beside colour reading: wide-gamut names in profile bytes and PNG's
// fixed-point numbers.

#include <vector>

#include "support/bytes.hpp"

namespace tosvik {

// True when the bytes contain one of the names of the wide-gamut RGB spaces anywhere.
bool has_wide_gamut_name(ByteSpan data);

// Each 4-byte big-endian unsigned value of a PNG gAMA or cHRM payload divided by 100000.
std::vector<double> read_png_fixed_point(ByteSpan payload);

}  // namespace tosvik
