#pragma once
// Profiles for the colour tests, built with Little CMS directly so each test states what it
// feeds in, and a reader that recovers a matrix-shaper profile's chromaticities.

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/bytes.hpp"

namespace tosvik::test {

inline Bytes save_and_close(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

inline Bytes rgb_profile(const std::array<double, 8>& xy, cmsToneCurve* curve) {
  const cmsCIExyY white{xy[0], xy[1], 1.0};
  const cmsCIExyYTRIPLE primaries{{xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}, {xy[6], xy[7], 1.0}};
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  Bytes bytes = save_and_close(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

// Adobe RGB (1998): its primaries on D65 with the gamma 563/256.
inline Bytes adobe_rgb_profile() {
  return rgb_profile({0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06}, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

// A version 2 profile with the Adobe RGB (1998) primaries on D65, the given gamma and an ASCII
// description (version 2 keeps it as plain text).
inline Bytes adobe_rgb_profile_named(const std::string& description, double gamma = 563.0 / 256.0) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsSetProfileVersion(profile, 2.1);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", description.c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  return save_and_close(profile);
}

// An Adobe RGB (1998)-like profile that names itself so, as most such profiles do: what marks
// an input as wide-gamut.
inline Bytes named_adobe_rgb_profile() { return adobe_rgb_profile_named("Adobe RGB (1998)", 2.2); }

// Display P3: the P3 primaries on D65 with the sRGB curve.
inline Bytes display_p3_profile() {
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return rgb_profile({0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060},
                     cmsBuildParametricToneCurve(nullptr, 4, srgb));
}

inline Bytes srgb_profile_bytes() { return save_and_close(cmsCreate_sRGBProfile()); }

inline Bytes gray_profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  Bytes bytes = save_and_close(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

inline Bytes lab_profile() { return save_and_close(cmsCreateLab4Profile(nullptr)); }

// A tagless output profile whose header declares CMYK: enough for a colour-space check.
inline Bytes cmyk_profile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  return save_and_close(profile);
}

// Profiles carry their creation time in header bytes 24..35; two profiles built a second
// apart differ only there.
inline Bytes without_creation_time(Bytes profile) {
  if (profile.size() >= 36) std::memset(profile.data() + 24, 0, 12);
  return profile;
}

// The white point and primaries of a matrix-shaper profile, undoing the adaptation to D50
// recorded in its chad tag: white x, y, red x, y, green x, y, blue x, y.
inline std::array<double, 8> profile_chromaticities(const Bytes& bytes) {
  std::array<double, 8> xy{};
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!profile) return xy;
  const auto* chad = static_cast<const double*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag));
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (chad) std::memcpy(m, chad, sizeof m);
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  const double inv[9] = {
      (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  auto store = [&](std::size_t index, const cmsCIEXYZ& pcs) {
    const double x = inv[0] * pcs.X + inv[1] * pcs.Y + inv[2] * pcs.Z;
    const double y = inv[3] * pcs.X + inv[4] * pcs.Y + inv[5] * pcs.Z;
    const double z = inv[6] * pcs.X + inv[7] * pcs.Y + inv[8] * pcs.Z;
    xy[2 * index] = x / (x + y + z);
    xy[2 * index + 1] = y / (x + y + z);
  };
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  cmsCIEXYZ white{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* c = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[i]));
    if (!c) continue;
    store(i + 1, *c);
    white.X += c->X;
    white.Y += c->Y;
    white.Z += c->Z;
  }
  store(0, white);
  cmsCloseProfile(profile);
  return xy;
}

// The red channel's curve of a profile evaluated at x.
inline double profile_curve_at(const Bytes& bytes, float x) {
  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!profile) return -1;
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
  const double y = curve ? cmsEvalToneCurveFloat(curve, x) : -1;
  cmsCloseProfile(profile);
  return y;
}

}  // namespace tosvik::test
