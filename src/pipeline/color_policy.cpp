/*
 * Applies the request's colour choices to one decoded image. The input's profile is the embedded
 * one, or else the derived one. With no profile, the policy either leaves the output untagged,
 * which WebP and AVIF refuse, or assigns sRGB. An existing profile must pass the RGB check. It is
 * then either kept, or the pixels are converted to sRGB and all earlier colour state is replaced
 * by the sRGB profile.
 */
#include "pipeline/color_policy.hpp"

#include "color/icc_profiles.hpp"
#include "color/srgb_conversion.hpp"

namespace tosvik {

namespace {

// WebP and AVIF have no way to say "colour space unknown", so untagged output would be read as sRGB.
bool cannot_stay_untagged(OutputFormat format) { return format == OutputFormat::webp || format == OutputFormat::avif; }

// With leave_untagged the image and metadata pass unchanged, but WebP and AVIF fail. Any other
// policy embeds the sRGB profile without touching pixels.
Result<PixelImage> handle_untagged(PixelImage image, ImageMetadata& metadata, UntaggedProfilePolicy policy,
                                   OutputFormat format) {
  if (policy == UntaggedProfilePolicy::leave_untagged) {
    if (cannot_stay_untagged(format)) return fail(untagged_avif_webp_message);
    return image;
  }
  auto srgb = srgb_icc_profile();
  if (!srgb) return fail(srgb.error());
  metadata.icc_profile = std::move(*srgb);
  return image;
}

// Only fills an empty icc_profile, so an embedded profile always wins over the derived one.
void preserve_profile(ImageMetadata& metadata, OutputFormat format) {
  if (metadata.icc_profile) return;
  // A PNG written from a PNG input carries the input's colour chunks instead.
  if (format == OutputFormat::png && !metadata.png_color_chunks.empty()) return;
  metadata.icc_profile = metadata.derived_profile;
}

}  // namespace

Result<PixelImage> apply_color_policy(PixelImage image, ImageMetadata& metadata, ColorProfileMode color_profile_mode,
                                      UntaggedProfilePolicy untagged_profile_policy, OutputFormat output_format) {
  // A reference, not a copy: the embedded profile is preferred, and derived_profile is the
  // fallback.
  const std::optional<Bytes>& input_profile = metadata.icc_profile ? metadata.icc_profile : metadata.derived_profile;
  if (!input_profile) return handle_untagged(std::move(image), metadata, untagged_profile_policy, output_format);
  if (auto valid = validate_rgb_icc(*input_profile); !valid) return fail(valid.error());
  if (color_profile_mode == ColorProfileMode::preserve) {
    preserve_profile(metadata, output_format);
    return image;
  }
  // Conversion runs before any metadata change, so a failure here or below leaves the metadata as
  // it was.
  auto converted = convert_to_srgb(std::move(image), *input_profile);
  if (!converted) return fail(converted.error());
  auto srgb = srgb_icc_profile();
  if (!srgb) return fail(srgb.error());
  metadata.icc_profile = std::move(*srgb);
  // Clearing derived_profile and png_color_chunks leaves the sRGB profile as the only colour
  // description of the converted pixels.
  metadata.derived_profile.reset();
  metadata.png_color_chunks.clear();
  metadata.converted = true;
  return converted;
}

}  // namespace tosvik
