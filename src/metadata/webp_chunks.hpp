#pragma once
// The chunks of WebP files: finding one (through which their ICC profile, EXIF and XMP are
// read), and writing the file around an encoded image: RIFF header, a VP8X chunk when the file
// needs the extended form, the ICCP chunk, the image's chunks, then the EXIF and XMP chunks.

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

// The image of an encoded WebP file without its container: every chunk after the RIFF header
// but VP8X and ICCP, in order ("ALPH" and "VP8 ", or "VP8L", as libwebp writes them). Each
// chunk is checked against the file's end; the file's own RIFF size is not used.
Result<Bytes> webp_image_chunks(Bytes file);

// What a WebP file carries besides its image. An empty profile counts as none; present but
// empty EXIF or XMP still gets its chunk.
struct WebpMetadata {
  std::optional<ByteSpan> icc_profile = std::nullopt;
  std::optional<ByteSpan> exif = std::nullopt;
  std::optional<ByteSpan> xmp = std::nullopt;
};

// The WebP file of `image` (the chunks webp_image_chunks returns) for a `width` x `height`
// canvas. It takes the extended form when it carries metadata or an ALPH chunk; its VP8X chunk
// then has the alpha flag when `has_alpha`. EXIF or XMP over 16 MiB and files over 4 GiB are
// refused before anything is built.
Result<Bytes> write_webp_file(Bytes image, std::uint32_t width, std::uint32_t height, bool has_alpha,
                              const WebpMetadata& metadata);

// The room the size search leaves below its limit for the file around a lossy image: the RIFF
// header, the VP8X chunk that a profile or transparency (an ALPH chunk in lossy images) brings,
// and the ICCP chunk, all exactly; EXIF and XMP each with a pad byte and, together, a VP8X
// chunk of their own, so the reserve may exceed the file by up to 20 bytes.
std::uint64_t webp_search_reserve(const WebpMetadata& metadata, bool transparency);

}  // namespace tosvik
