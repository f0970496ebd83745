#pragma once
// Turning one input file into decoded pixels and the metadata that travels with them to every
// output: the steps of the format that the extension chooses, colour information first, then
// container checks, CMYK refusal, EXIF and XMP, and the decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_format.hpp"
#include "imaging/pixel_image.hpp"
#include "metadata/png_chunks.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct ImageMetadata {
  std::vector<PngChunk> png_color_chunks;
  // Complete APP1 segments.
  std::optional<Bytes> exif;
  std::optional<Bytes> xmp;
  std::optional<Bytes> icc_profile;
  std::optional<Bytes> derived_profile;
  // The size in a JPEG's header: the full size also when it was decoded at a reduced scale.
  std::optional<ImageDimensions> source_size;
  // The pixels are upright already (AVIF, HEIC/HEIF): the EXIF orientation is not applied.
  bool orientation_applied = false;
  bool converted = false;
  bool exif_unusable = false;
  // The rule that refused the EXIF, when one did: for the log, not for the user.
  std::string exif_unusable_cause;
  bool xmp_unreadable = false;
};

struct DecodedImage {
  PixelImage image;
  ImageMetadata metadata;
  bool wide_gamut = false;
};

// Decodes the file at `path`; JPEGs at the smallest scale whose long edge still reaches
// `target_long_edge` when `allow_scaled_decode` is set and the target is not 0.
Result<DecodedImage> decode_input(const std::string& path, bool allow_scaled_decode, std::uint32_t target_long_edge);

// True when the input format table takes the path for TIFF: its file name's extension,
// Unicode lower-cased, is "tif" or "tiff".
bool is_tiff_path(const std::string& path);

}  // namespace tosvik
