#pragma once
// Reading written outputs with tools that share no code with the converter: the image
// libraries' own decoders for the pixels, exiftool for the metadata (one call for many files).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imaging/pixel_image.hpp"

namespace tosvik::testing {

// The file decoded to 8-bit RGBA by its format's library (JPEG, PNG, WebP or AVIF, told by
// the first bytes); nothing when the library refuses it.
std::optional<PixelImage> decode_with_library(const std::string& path);

// What exiftool reports about one file.
struct MetadataFacts {
  std::uint32_t width = 0;  // pixel size of the image itself
  std::uint32_t height = 0;
  std::optional<int> orientation;          // IFD0 Orientation
  bool has_gps = false;                    // any GPS tag
  bool has_exif = false;                   // any IFD0 or ExifIFD tag
  bool has_xmp = false;                    // any XMP tag
  std::optional<std::uint32_t> xmp_width;  // exif:PixelXDimension
  std::optional<std::uint32_t> xmp_height;
  std::optional<int> xmp_orientation;  // tiff:Orientation
  std::optional<std::string> icc_description;
  std::optional<std::string> error;  // exiftool's Error or Warning tag
};

// One exiftool run over all `paths`; the facts keyed by path.
std::map<std::string, MetadataFacts> read_metadata_facts(const std::vector<std::string>& paths);

// An 8-bit image turned clockwise by `quarters` quarter turns, or mirrored left to right; written
// here rather than taken from the converter so the checks stay independent of it.
PixelImage turned_clockwise(const PixelImage& image, unsigned quarters);
PixelImage mirrored(const PixelImage& image);

// The decoded pixels as they are shown: the EXIF orientation (1..8) applied.
PixelImage as_displayed(const PixelImage& decoded, int orientation);

// Runs `argv` (no shell) and returns what it wrote to standard output; throws when it fails.
std::string run_tool(const std::vector<std::string>& argv);

}  // namespace tosvik::testing
