#pragma once
// The chunk layer of PNG files: splitting a file into verified chunks, and writing metadata
// chunks (kept colour chunks, eXIf, an XMP iTXt) into an encoded PNG right after IHDR.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "metadata/fourcc.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// A chunk inside a PNG buffer; valid only as long as that buffer.
struct PngChunkRef {
  FourCC chunk_type;
  ByteSpan data;
};

// A chunk that owns its data.
struct PngChunk {
  FourCC chunk_type;
  Bytes data;
  friend bool operator==(const PngChunk&, const PngChunk&) = default;
};

// The eight bytes every PNG file begins with.
inline constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Length, type and CRC around the data of every chunk.
inline constexpr std::size_t png_chunk_overhead = 12;

// Largest data of one chunk written here.
inline constexpr std::size_t max_png_chunk_data = 16 * 1024 * 1024;
// Most chunks a PNG may hold, IEND included.
inline constexpr std::size_t max_png_chunks = 65536;

// The chunks of a whole PNG file, in file order up to and including IEND. Verifies the
// signature, every length and every CRC except those of IDAT chunks.
Result<std::vector<PngChunkRef>> parse_png_chunks(ByteSpan png);

// Appends one complete chunk (length, type, data, CRC) to `out`; appends nothing on failure.
Status append_png_chunk(Bytes& out, const FourCC& chunk_type, ByteSpan data);

// The encoded PNG with `chunks`, then an eXIf chunk of `exif` and an XMP iTXt chunk of `xmp`
// (each when present), inserted right after its IHDR chunk.
Result<Bytes> insert_png_metadata_chunks(Bytes png, std::span<const PngChunk> chunks, std::optional<ByteSpan> exif,
                                         std::optional<ByteSpan> xmp);

}  // namespace tosvik
