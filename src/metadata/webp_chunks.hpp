#pragma once
// The chunks of WebP files: finding one (through which their ICC profile, EXIF and XMP are
// read), and adding EXIF and XMP chunks to an encoded file: the file is turned into the
// extended form when needed, the VP8X flags are set and the RIFF size is corrected.

#include <cstdint>
#include <optional>

#include "metadata/fourcc.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Largest EXIF or XMP chunk data written, and largest chunk payload returned.
inline constexpr std::size_t max_webp_metadata_size = 16 * 1024 * 1024;

// The payload of the one chunk of type `type` in a WebP file, or nothing when there is none.
// The whole chunk list is verified, including that the VP8X ICC flag matches an ICCP chunk.
Result<std::optional<Bytes>> find_webp_chunk(ByteSpan webp, const FourCC& type);

// The WebP with an "EXIF" chunk of `exif` and an "XMP " chunk of `xmp` (each when present)
// appended. A file without a VP8X chunk first gets one for a `width` x `height` canvas, with
// the alpha flag when `has_alpha`. Without EXIF and XMP the input comes back untouched.
Result<Bytes> insert_webp_metadata_chunks(Bytes webp, std::optional<ByteSpan> exif,
                                          std::optional<ByteSpan> xmp, std::uint32_t width,
                                          std::uint32_t height, bool has_alpha);

}  // namespace tosvik
