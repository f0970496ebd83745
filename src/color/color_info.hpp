#pragma once
// The colour information of one input file, read before any pixel is decoded: the embedded
// ICC profile, or a profile derived from other colour signalling, and the PNG colour chunks
// that travel to PNG output when no profile is embedded.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "codecs/input_formats.hpp"
#include "metadata/png_chunks.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct ColorInfo {
  // cHRM, cICP, gAMA and sRGB chunks of a PNG without an ICC profile, in file order.
  std::vector<PngChunk> png_color_chunks;
  // The ICC profile embedded in the file.
  std::optional<Bytes> icc_profile;
  // A profile built from CICP, PNG sRGB or gAMA with cHRM, or sRGB for a WebP without one.
  std::optional<Bytes> derived_profile;
  friend bool operator==(const ColorInfo&, const ColorInfo&) = default;
};

// Largest profile accepted, and the memory limit of the PNG header reader.
inline constexpr std::size_t max_color_profile_size = 16 * 1024 * 1024;

// Reads the colour information of `data` by the container rule of its format; a file of
// another or no extension has none. Every profile returned opens in Little CMS as RGB;
// signalling that cannot be interpreted exactly is an error.
Result<ColorInfo> read_color_info(InputKind kind, ByteSpan data);
// The same for the format that the extension of `path` chooses.
Result<ColorInfo> read_color_info(std::string_view path, ByteSpan data);

// The AVIF/HEIF rule: the colr properties of the primary item.
Result<ColorInfo> read_heif_color_info(ByteSpan data);

}  // namespace tosvik
