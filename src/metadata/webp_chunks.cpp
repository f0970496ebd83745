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
constexpr std::uint8_t vp8x_icc_flag = 0x20;
constexpr std::size_t vp8x_payload_size = 10;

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

Result<std::optional<Bytes>> find_webp_chunk(ByteSpan webp, const FourCC& type) {
  if (webp.size() < first_chunk_offset || !fourcc_at(webp, 0, fourcc("RIFF")) ||
      !fourcc_at(webp, 8, fourcc("WEBP"))) {
    return fail("WebPヘッダーが不正です");
  }
  if (std::uint64_t{*load_u32le(webp, 4)} + 8 != webp.size()) {
    return fail("WebP RIFF長が不正です");
  }
  bool icc_flag = false;
  bool has_iccp = false;
  std::optional<ByteSpan> found;
  std::uint64_t pos = first_chunk_offset;
  while (pos < webp.size()) {
    const auto size = load_u32le(webp, pos + 4);
    if (!size) {
      return fail("WebPチャンクが途切れています");
    }
    const auto payload = slice(webp, pos + chunk_header_size, *size);
    if (!payload) {
      return fail("WebPチャンクが途切れています");
    }
    if (fourcc_at(webp, pos, fourcc("VP8X"))) {
      if (payload->size() != vp8x_payload_size) {
        return fail("WebP VP8X長が不正です");
      }
      icc_flag = ((*payload)[0] & vp8x_icc_flag) != 0;
    }
    if (fourcc_at(webp, pos, fourcc("ICCP"))) {
      has_iccp = true;
    }
    if (fourcc_at(webp, pos, type)) {
      if (found || payload->size() > max_webp_metadata_size) {
        return fail("WebPメタデータが重複または大きすぎます");
      }
      found = *payload;
    }
    pos += chunk_header_size + std::uint64_t{*size} + (*size % 2);
    if (pos > webp.size()) {
      return fail("WebPパディングがありません");
    }
  }
  if (icc_flag != has_iccp) {
    return fail("WebP ICCフラグとチャンクが一致しません");
  }
  if (!found) {
    return std::optional<Bytes>();
  }
  return std::optional<Bytes>(Bytes(found->begin(), found->end()));
}

}  // namespace tosvik
