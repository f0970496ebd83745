/*
 * Reads one input file whole, then runs the steps of the format chosen for its path in a fixed
 * order: colour information, container check, refusal, metadata gathering, and last the decoder.
 * Any failing step ends the call with that step's error before the next step runs, so a refused
 * file is never decoded. The wide-gamut flag is taken from the gathered metadata before decoding
 * and returned beside the pixels and the metadata.
 */
#include "pipeline/decode_input.hpp"

#include "codecs/input_formats.hpp"
#include "color/color_info.hpp"
#include "color/color_probes.hpp"
#include "pipeline/memory_budget.hpp"

namespace tosvik {
namespace {

bool names_wide_gamut(const ImageMetadata& metadata) {
  // An embedded profile decides alone: when one is present, the derived profile is not consulted,
  // even if the embedded one names no wide gamut.
  if (metadata.icc_profile) return has_wide_gamut_name(*metadata.icc_profile);
  if (metadata.derived_profile) return has_wide_gamut_name(*metadata.derived_profile);
  return false;
}

// What the container says, with the colour information read before it.
Result<ImageMetadata> gather_image_metadata(const InputFormat& format, ByteSpan data, ColorInfo color) {
  ContainerMetadata found;
  if (format.check_container) {
    auto checked = format.check_container(data);
    if (!checked) return fail(checked.error());
    found = std::move(*checked);
  }
  if (format.refuse) {
    if (auto refused = format.refuse(data); !refused) return fail(refused.error());
  }
  if (format.gather_metadata) format.gather_metadata(data, found);
  ImageMetadata metadata;
  metadata.png_color_chunks = std::move(color.png_color_chunks);
  metadata.icc_profile = std::move(color.icc_profile);
  metadata.derived_profile = std::move(color.derived_profile);
  metadata.exif = std::move(found.exif);
  metadata.xmp = std::move(found.xmp);
  if (format.source_size) metadata.source_size = format.source_size(data);
  // Set only when the container had EXIF but none was kept; the refusing rule is copied just then,
  // so the cause stays empty otherwise.
  metadata.exif_unusable = found.exif_present && !metadata.exif;
  if (metadata.exif_unusable) metadata.exif_unusable_cause = std::move(found.exif_refusal);
  metadata.xmp_unreadable = found.xmp_present && !metadata.xmp;
  metadata.orientation_applied = format.orientation_applied;
  metadata.converted = false;
  return metadata;
}

}  // namespace

bool is_tiff_path(const std::string& path) { return input_format_of(path).kind == InputKind::tiff; }

Result<DecodedImage> decode_input(const std::string& path, bool allow_scaled_decode, std::uint32_t target_long_edge) {
  const InputFormat& format = input_format_of(path);
  auto data = read_input_file(path);
  if (!data) return fail(data.error());
  auto color = read_color_info(format.kind, *data);
  if (!color) return fail(color.error());
  auto metadata = gather_image_metadata(format, *data, std::move(*color));
  if (!metadata) return fail(metadata.error());
  const bool wide_gamut = names_wide_gamut(*metadata);
  auto image = format.decode(DecodeSource{path, *data, allow_scaled_decode, target_long_edge});
  if (!image) return fail(image.error());
  return DecodedImage{std::move(*image), std::move(*metadata), wide_gamut};
}

}  // namespace tosvik
