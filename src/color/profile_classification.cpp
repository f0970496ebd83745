/*
 * Classes a file for the colour pre-check. A TIFF photometric probe catches CMYK first, and then
 * the file's colour information decides between rgb and untagged. A separate JPEG header check
 * asks TurboJPEG which colour space the header declares.
 */
#include "color/profile_classification.hpp"

#include "codecs/turbojpeg_decompress.hpp"
#include "color/color_info.hpp"
#include "metadata/tiff_photometric.hpp"

namespace tosvik {
namespace {

// TurboJPEG's defined subsampling codes run from -1 (unknown) to 6.
constexpr int kMinSubsampling = -1;
constexpr int kMaxSubsampling = 6;

}  // namespace

Result<bool> jpeg_header_is_cmyk(ByteSpan header) {
  auto decompressor = TurboJpegDecompressor::init();
  if (!decompressor) return fail(decompressor.error());
  if (auto parsed = decompressor->decompress_header(header); !parsed) return fail(parsed.error());
  const int subsampling = decompressor->subsampling();
  // A value outside TurboJPEG's defined range is refused rather than taken for a known
  // subsampling.
  if (subsampling < kMinSubsampling || subsampling > kMaxSubsampling) return fail("unknown JPEG subsampling");
  const JpegColorspace colorspace = decompressor->colorspace();
  if (colorspace == JpegColorspace::unknown) return fail("unknown JPEG colour space");
  // YCCK is CMYK data stored as YCC plus K, so it counts as CMYK too.
  return colorspace == JpegColorspace::cmyk || colorspace == JpegColorspace::ycck;
}

Result<ProfileClass> classify_color_data(std::string_view path, ByteSpan data) {
  // The probe runs before the path is consulted, so a CMYK TIFF is caught whatever its extension.
  if (probe_tiff_photometric(data) == kPhotometricSeparated) return ProfileClass::cmyk;
  auto info = read_color_info(path, data);
  if (!info) return fail(info.error());
  // A derived profile counts the same as an embedded one. For example, a PNG with only an sRGB
  // chunk classes as rgb.
  const bool has_profile = info->icc_profile.has_value() || info->derived_profile.has_value();
  return has_profile ? ProfileClass::rgb : ProfileClass::untagged;
}

}  // namespace tosvik
