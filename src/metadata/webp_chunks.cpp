#include "metadata/webp_chunks.hpp"

#include <algorithm>
#include <limits>

#include "metadata/fourcc.hpp"

namespace tosvik {

namespace {

constexpr std::size_t min_webp_size = 20;
constexpr std::size_t first_chunk_offset = 12;
// The flags byte of a VP8X chunk standing first.
constexpr std::size_t vp8x_flags_offset = 20;
constexpr std::size_t chunk_header_size = 8;
constexpr std::uint8_t alpha_flag = 0x10;
constexpr std::uint8_t exif_flag = 0x08;
constexpr std::uint8_t xmp_flag = 0x04;

void append_u24le(Bytes& out, std::uint32_t value) {
  append_u8(out, static_cast<std::uint8_t>(value));
  append_u8(out, static_cast<std::uint8_t>(value >> 8));
  append_u8(out, static_cast<std::uint8_t>(value >> 16));
}

Bytes vp8x_chunk(std::uint32_t width, std::uint32_t height, bool has_alpha) {
  Bytes chunk;
  append_bytes(chunk, fourcc("VP8X"));
  append_u32le(chunk, 10);
  append_u8(chunk, has_alpha ? alpha_flag : 0);
  append_u24le(chunk, 0);
  append_u24le(chunk, width - 1);
  append_u24le(chunk, height - 1);
  return chunk;
}

std::uint64_t padded_chunk_size(std::optional<ByteSpan> data) {
  return data ? chunk_header_size + data->size() + data->size() % 2 : 0;
}

void append_chunk(Bytes& out, const FourCC& type, ByteSpan data) {
  append_bytes(out, type);
  append_u32le(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, data);
  if (data.size() % 2 != 0) {
    append_u8(out, 0);
  }
}

}  // namespace

Result<Bytes> insert_webp_metadata_chunks(Bytes webp, std::optional<ByteSpan> exif,
                                          std::optional<ByteSpan> xmp, std::uint32_t width,
                                          std::uint32_t height, bool has_alpha) {
  if (!exif && !xmp) {
    return webp;
  }
  if (webp.size() < min_webp_size || !fourcc_at(webp, 0, fourcc("RIFF")) ||
      !fourcc_at(webp, 8, fourcc("WEBP"))) {
    return fail("WebP出力が不正です");
  }
  const bool needs_vp8x = !fourcc_at(webp, first_chunk_offset, fourcc("VP8X"));
  const std::uint64_t length_with_vp8x = webp.size() + (needs_vp8x ? 18u : 0u);
  // Every limit is settled before the buffer grows, in the order the chunks are written.
  for (const auto& data : {exif, xmp}) {
    if (!data) {
      continue;
    }
    if (data->size() > max_webp_metadata_size) {
      return fail("メタデータが大きすぎます");
    }
    if (length_with_vp8x <= vp8x_flags_offset) {
      return fail("WebP出力が不正です");
    }
  }
  const std::uint64_t final_length = length_with_vp8x + padded_chunk_size(exif) + padded_chunk_size(xmp);
  if (final_length - 8 > std::numeric_limits<std::uint32_t>::max()) {
    return fail("out of range integral type conversion attempted");
  }
  webp.reserve(final_length);
  if (needs_vp8x) {
    const Bytes chunk = vp8x_chunk(width, height, has_alpha);
    webp.insert(webp.begin() + first_chunk_offset, chunk.begin(), chunk.end());
  }
  if (exif) {
    webp[vp8x_flags_offset] |= exif_flag;
    append_chunk(webp, fourcc("EXIF"), *exif);
  }
  if (xmp) {
    webp[vp8x_flags_offset] |= xmp_flag;
    append_chunk(webp, fourcc("XMP "), *xmp);
  }
  store_u32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8), Endian::little);
  return webp;
}

}  // namespace tosvik
