#pragma once
// Every input format's handling in one entry: the extensions that choose it, what its container
// is checked for, its refusal of print images, where its EXIF and XMP are found, and its
// decoder. The format is chosen by the file name's extension once; the content decides only
// inside the general decoder. The colour rule needs the colour layer, so it is chosen there by
// the entry's kind.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/image_format.hpp"
#include "imaging/pixel_image.hpp"
#include "metadata/png_chunks.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// `other` is every extension that no format claims: the general decoder, no colour rule.
enum class InputKind { jpeg, png, tiff, webp, avif, heif, other };

// What the container says about EXIF and XMP, and the segments (complete APP1 segments) found.
struct ContainerMetadata {
  bool exif_present = false;
  bool xmp_present = false;
  std::optional<Bytes> exif;
  std::optional<Bytes> xmp;
  // Why EXIF that is there gave no segment, when a rule refused it.
  std::string exif_refusal;
};

// What a decoder is given: the file's bytes, which it may take over or free first.
struct DecodeSource {
  const std::string& path;
  Bytes& data;
  bool allow_scaled_decode;
  std::uint32_t target_long_edge;
};

// The steps of one format, in the order input decoding runs them. A step a format does not
// have is null, which an entry says by leaving it out.
struct InputFormat {
  InputKind kind;
  std::span<const std::string_view> extensions = {};
  // Checks the container and marks what it holds; its error fails the file.
  Result<ContainerMetadata> (*check_container)(ByteSpan data) = nullptr;
  // Refuses print (CMYK) images, which are not converted by guesswork.
  Status (*refuse)(ByteSpan data) = nullptr;
  // Adds the EXIF and XMP segments to what the container check found (TIFF finds its EXIF
  // with the check).
  void (*gather_metadata)(ByteSpan data, ContainerMetadata& found) = nullptr;
  // The full image size from the header; nothing when it cannot be read.
  std::optional<ImageDimensions> (*source_size)(ByteSpan data) = nullptr;
  // The decoder turns the pixels upright itself, so the EXIF orientation is not applied again.
  bool orientation_applied = false;
  Result<PixelImage> (*decode)(DecodeSource source) = nullptr;
};

// The entry the extension of the path's file name (Unicode lower-cased) chooses; the `other`
// entry when none does.
const InputFormat& input_format_of(std::string_view path);

// True when some chunk is an iTXt chunk whose keyword is "XML:com.adobe.xmp".
bool png_has_xmp_chunk(std::span<const PngChunkRef> chunks);

// Decodes a TIFF file again from its path (the format is recognised from its first bytes).
Result<PixelImage> decode_tiff(const std::string& path);

}  // namespace tosvik
