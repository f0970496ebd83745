#pragma once
// ICC profiles built with Little CMS (the built-in sRGB profile, profiles for CICP code points
// and for chromaticities with a tone curve) and the check that a profile opens and is RGB.

#include <lcms2.h>

#include <cstdint>
#include <span>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The built-in sRGB profile, built and serialised anew on every call.
Result<Bytes> srgb_icc_profile();

// A profile for H.273 colour primaries (1, 9, 12) and transfer characteristics
// (1, 4, 5, 6, 8, 13). The pair (1, 13) is the built-in sRGB profile itself.
Result<Bytes> icc_from_cicp(std::uint16_t primaries, std::uint16_t transfer);

// An RGB matrix-shaper profile. `chromaticities` holds white x, y, red x, y, green x, y,
// blue x, y (CIE 1931, each point at Y = 1); `curve` serves all three channels and stays the
// caller's.
Result<Bytes> build_rgb_icc_profile(std::span<const double> chromaticities, cmsToneCurve* curve);

// Succeeds when the bytes open as a profile whose colour space is RGB.
Status validate_rgb_icc(ByteSpan profile);

}  // namespace tosvik
