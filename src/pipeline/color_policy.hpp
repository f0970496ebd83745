#pragma once
// The request's two colour choices applied once per file between decoding and the outputs:
// keep or convert a profile the input has, assign sRGB to an input without one or leave it
// untagged. On return the metadata's icc_profile is the profile every output embeds.

#include "imaging/pixel_image.hpp"
#include "pipeline/decode_input.hpp"
#include "pipeline/job_records.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr const char* untagged_avif_webp_message =
    "AVIF/WebPでは色空間未指定を維持できません。sRGBの割り当てを明示的に選ぶか、別の形式を選んでください";

// Returns the image to produce the outputs from: converted to sRGB in convert_srgb mode, else
// unchanged. On an error the image is dropped and the metadata keeps what it held before the
// failing step.
Result<PixelImage> apply_color_policy(PixelImage image, ImageMetadata& metadata, ColorProfileMode color_profile_mode,
                                      UntaggedProfilePolicy untagged_profile_policy, OutputFormat output_format);

}  // namespace tosvik
