/*
 * Builds RGB ICC profiles with Little CMS and checks profiles given as bytes. icc_from_cicp maps
 * the H.273 primaries to chromaticities and the transfer code to a tone curve. It hands both to
 * build_rgb_icc_profile, which checks every point before serialising through
 * save_profile_to_memory. The pair (1, 13) goes straight to the built-in sRGB profile instead.
 * validate_rgb_icc opens the bytes and accepts only the RGB colour space.
 */
#include "color/icc_profiles.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "color/lcms_handles.hpp"

namespace tosvik {

namespace {

// This is the failure text for chromaticities that fall outside the valid range.
constexpr const char* kInvalidColorInfo = "色情報が不正または未対応です。推測による色変換は行いません";

// White point and primaries in the order build_rgb_icc_profile takes them; D65 for all.
using Chromaticities = std::array<double, 8>;

std::optional<Chromaticities> cicp_primaries(std::uint16_t code) {
  constexpr double wx = 0.3127, wy = 0.329;
  switch (code) {
    case 1: return Chromaticities{wx, wy, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    case 9: return Chromaticities{wx, wy, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    case 12: return Chromaticities{wx, wy, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    default: return std::nullopt;
  }
}

// Little CMS parametric type 4: Y = (aX + b)^g for X >= d, Y = cX below.
ToneCurveHandle parametric_curve(const std::array<double, 5>& params) {
  return ToneCurveHandle(cmsBuildParametricToneCurve(nullptr, 4, params.data()));
}

ToneCurveHandle gamma_curve(double gamma) { return ToneCurveHandle(cmsBuildGamma(nullptr, gamma)); }

// The curve for a transfer code; nothing for an unsupported code. A curve that Little CMS
// could not build comes back as a null handle.
std::optional<ToneCurveHandle> cicp_transfer(std::uint16_t code) {
  switch (code) {
    case 1:
    // For codes 1 and 6 the parameters run g, a, b, c, d: the exponent is 1/0.45 from 0.081 up,
    // and the linear slope below that is 1/4.5.
    case 6: return parametric_curve({1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081});
    case 4: return gamma_curve(2.2);
    case 5: return gamma_curve(2.8);
    case 8: return gamma_curve(1.0);
    // This is the sRGB curve: exponent 2.4 from 0.04045 up, and a linear slope of 1/12.92 below.
    case 13: return parametric_curve({2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
    default: return std::nullopt;
  }
}

// x >= 0, y > 0 and x + y <= 1 with a small tolerance; NaN fails every comparison.
bool point_in_bounds(double x, double y) { return x >= 0.0 && y > 0.0 && x + y <= 1.00001; }

cmsCIExyY xy_point(std::span<const double> values, std::size_t index) {
  return cmsCIExyY{values[2 * index], values[2 * index + 1], 1.0};
}

}  // namespace

Result<Bytes> srgb_icc_profile() {
  ProfileHandle profile = create_srgb_profile();
  auto bytes = save_profile_to_memory(profile.get());
  if (!bytes) return fail(fmt::format("sRGB ICCプロファイル生成エラー: {}", bytes.error().message));
  return bytes;
}

Result<Bytes> icc_from_cicp(std::uint16_t primaries, std::uint16_t transfer) {
  // This pair is exactly sRGB, so the built-in profile is returned rather than one rebuilt from
  // chromaticities and a curve.
  if (primaries == 1 && transfer == 13) return srgb_icc_profile();
  auto chromaticities = cicp_primaries(primaries);
  if (!chromaticities) return fail(fmt::format("未対応の色域です: CICP primaries={}", primaries));
  auto curve = cicp_transfer(transfer);
  if (!curve) return fail(fmt::format("HDRまたは未対応の伝達特性です: CICP transfer={}", transfer));
  // A supported code whose curve Little CMS could not build arrives as a null handle, and it is
  // stopped here.
  if (!*curve) return fail(kLcmsObjectCreationFailed);
  return build_rgb_icc_profile(*chromaticities, curve->get());
}

Result<Bytes> build_rgb_icc_profile(std::span<const double> chromaticities, cmsToneCurve* curve) {
  if (chromaticities.size() != 8) return fail("色度情報が不正です");
  for (std::size_t point = 0; point < 4; ++point) {
    // All four points (white, red, green, blue) are checked. For example, red (0.708, 0.292) sums
    // to 1.0 and passes, while (0.8, 0.3) sums to 1.1 and fails.
    if (!point_in_bounds(chromaticities[2 * point], chromaticities[2 * point + 1])) return fail(kInvalidColorInfo);
  }
  if (curve == nullptr) return fail(kLcmsObjectCreationFailed);
  const cmsCIExyY white = xy_point(chromaticities, 0);
  const cmsCIExyYTRIPLE primaries{xy_point(chromaticities, 1), xy_point(chromaticities, 2),
                                  xy_point(chromaticities, 3)};
  // One curve is used for red, green and blue alike.
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  ProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) return fail(kLcmsObjectCreationFailed);
  return save_profile_to_memory(profile.get());
}

Status validate_rgb_icc(ByteSpan profile) {
  auto opened = open_profile_from_memory(profile);
  if (!opened) return fail(fmt::format("ICCプロファイルを開けません: {}", opened.error().message));
  // A profile that opens but describes another space, such as CMYK, is refused here.
  if (cmsGetColorSpace(opened->get()) != cmsSigRgbData) return fail("RGB以外のICCプロファイルは変換対象外です");
  return {};
}

}  // namespace tosvik
