/*
 * Builds and reads WebP RIFF containers. webp_image_chunks strips an encoded file down to its
 * image chunks. write_webp_file wraps those chunks in a new RIFF header, with VP8X and ICCP before
 * the image and EXIF and XMP after it. webp_search_reserve estimates how many bytes that wrapping
 * adds. find_webp_chunk returns one chunk's payload by type and, while walking the file, checks
 * the RIFF length, the chunk bounds, the VP8X size and that the ICC flag agrees with the ICCP
 * chunk.
 */
#include "metadata/webp_chunks.hpp"

#include <cstring>
#include <limits>

#include "metadata/fourcc.hpp"

namespace tosvik {

namespace {

constexpr std::size_t first_chunk_offset = 12;
constexpr std::uint64_t riff_header_size = 8;
constexpr std::size_t chunk_header_size = 8;
constexpr std::uint64_t vp8x_chunk_size = 18;
constexpr std::size_t vp8x_payload_size = 10;
constexpr std::uint8_t vp8x_icc_flag = 0x20;
constexpr std::uint8_t alpha_flag = 0x10;
constexpr std::uint8_t exif_flag = 0x08;
constexpr std::uint8_t xmp_flag = 0x04;
constexpr std::uint64_t max_riff_size = std::numeric_limits<std::uint32_t>::max();

// Bits above the low 24 are dropped.
void append_u24le(Bytes& out, std::uint32_t value) {
  append_u8(out, static_cast<std::uint8_t>(value));
  append_u8(out, static_cast<std::uint8_t>(value >> 8));
  append_u8(out, static_cast<std::uint8_t>(value >> 16));
}

// An odd payload gets one pad byte: 5 bytes of data give 8 + 5 + 1 = 14. An absent block gives 0.
std::uint64_t padded_chunk_size(std::optional<ByteSpan> data) {
  return data ? chunk_header_size + data->size() + data->size() % 2 : 0;
}

void append_chunk(Bytes& out, const FourCC& type, ByteSpan data) {
  append_bytes(out, type);
  // The size field records the payload without its pad byte.
  append_u32le(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, data);
  if (data.size() % 2 != 0) {
    append_u8(out, 0);
  }
}

std::uint8_t vp8x_flags(bool has_alpha, const WebpMetadata& metadata) {
  std::uint8_t flags = has_alpha ? alpha_flag : 0;
  if (metadata.icc_profile) flags |= vp8x_icc_flag;
  if (metadata.exif) flags |= exif_flag;
  if (metadata.xmp) flags |= xmp_flag;
  return flags;
}

void append_vp8x_chunk(Bytes& out, std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
  append_bytes(out, fourcc("VP8X"));
  append_u32le(out, vp8x_payload_size);
  append_u8(out, flags);
  // Three reserved zero bytes follow the flags. Canvas width and height are stored minus one, so a
  // width of 1 is written as 0.
  append_u24le(out, 0);
  append_u24le(out, width - 1);
  append_u24le(out, height - 1);
}

// An empty profile is no profile.
WebpMetadata without_empty_profile(const WebpMetadata& metadata) {
  WebpMetadata kept = metadata;
  if (kept.icc_profile && kept.icc_profile->empty()) kept.icc_profile.reset();
  return kept;
}

}  // namespace

Result<Bytes> webp_image_chunks(Bytes file) {
  if (file.size() < first_chunk_offset || !fourcc_at(file, 0, fourcc("RIFF")) || !fourcc_at(file, 8, fourcc("WEBP"))) {
    return fail("WebPコンテナが不正です");
  }
  // The kept chunks move to the front in place, so the image is never held twice.
  std::size_t kept = 0;
  std::uint64_t offset = first_chunk_offset;
  while (offset < file.size()) {
    const auto size = load_u32le(file, offset + 4);
    if (!size) return fail("WebPチャンクが不正です");
    // offset < 2^64 - 2^33, so the sum cannot overflow.
    const std::uint64_t length = chunk_header_size + *size + (*size % 2);
    if (!range_fits(file.size(), offset, length)) return fail("WebPチャンク長が不正です");
    if (!fourcc_at(file, offset, fourcc("VP8X")) && !fourcc_at(file, offset, fourcc("ICCP"))) {
      // Source and destination can overlap and `kept` never passes `offset`, so the move always
      // goes backward; memmove handles the overlap.
      std::memmove(file.data() + kept, file.data() + offset, length);
      kept += length;
    }
    offset += length;
  }
  file.resize(kept);
  return file;
}

Result<Bytes> write_webp_file(Bytes image, std::uint32_t width, std::uint32_t height, bool has_alpha,
                              const WebpMetadata& requested) {
  const WebpMetadata metadata = without_empty_profile(requested);
  // VP8X is written when any metadata is present or the image chunks begin with ALPH.
  const bool extended = metadata.icc_profile || metadata.exif || metadata.xmp || fourcc_at(image, 0, fourcc("ALPH"));
  // Every limit is settled before the file is built: the image with its profile, each
  // metadata block, then the whole file.
  const std::uint64_t image_length = first_chunk_offset + (extended ? vp8x_chunk_size : 0) +
                                     padded_chunk_size(metadata.icc_profile) + image.size();
  if (metadata.icc_profile && image_length - riff_header_size > max_riff_size) {
    return fail("WebP出力が4GiBを超えます");
  }
  for (const auto& data : {metadata.exif, metadata.xmp}) {
    if (data && data->size() > max_webp_metadata_size) return fail("メタデータが大きすぎます");
  }
  // For example, a 1000-byte image with no VP8X and 7 bytes of EXIF gives 12 + 1000 + 16 = 1028
  // bytes, and the RIFF size field holds 1020.
  const std::uint64_t file_length = image_length + padded_chunk_size(metadata.exif) + padded_chunk_size(metadata.xmp);
  if (file_length - riff_header_size > max_riff_size) {
    return fail("out of range integral type conversion attempted");
  }

  Bytes out;
  out.reserve(file_length);
  append_bytes(out, fourcc("RIFF"));
  // The RIFF size counts everything after the 8 bytes of "RIFF" and the size field.
  append_u32le(out, static_cast<std::uint32_t>(file_length - riff_header_size));
  append_bytes(out, fourcc("WEBP"));
  if (extended) append_vp8x_chunk(out, vp8x_flags(has_alpha, metadata), width, height);
  if (metadata.icc_profile) append_chunk(out, fourcc("ICCP"), *metadata.icc_profile);
  // The image chunks are copied as given, with their own padding.
  append_bytes(out, image);
  if (metadata.exif) append_chunk(out, fourcc("EXIF"), *metadata.exif);
  if (metadata.xmp) append_chunk(out, fourcc("XMP "), *metadata.xmp);
  return out;
}

// Counts a pad byte for every metadata block, even one of even size. It adds VP8X once for a
// profile or transparency and again for EXIF or XMP, so when both apply the 18 bytes are counted
// twice.
std::uint64_t webp_search_reserve(const WebpMetadata& requested, bool transparency) {
  const WebpMetadata metadata = without_empty_profile(requested);
  std::uint64_t reserve = first_chunk_offset + padded_chunk_size(metadata.icc_profile);
  if (metadata.icc_profile || transparency) reserve += vp8x_chunk_size;
  for (const auto& data : {metadata.exif, metadata.xmp}) {
    if (data) reserve += chunk_header_size + data->size() + 1;
  }
  if (metadata.exif || metadata.xmp) reserve += vp8x_chunk_size;
  return reserve;
}

Result<std::optional<Bytes>> find_webp_chunk(ByteSpan webp, const FourCC& type) {
  if (webp.size() < first_chunk_offset || !fourcc_at(webp, 0, fourcc("RIFF")) || !fourcc_at(webp, 8, fourcc("WEBP"))) {
    return fail("WebPヘッダーが不正です");
  }
  // The RIFF size must equal the file size minus 8 exactly, so trailing bytes fail. The load is
  // safe because at least 12 bytes are present.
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
      // When the file holds several VP8X chunks, the flag comes from the last one.
      icc_flag = ((*payload)[0] & vp8x_icc_flag) != 0;
    }
    if (fourcc_at(webp, pos, fourcc("ICCP"))) {
      has_iccp = true;
    }
    if (fourcc_at(webp, pos, type)) {
      // A second chunk of the requested type fails, even when the type is VP8X or ICCP.
      if (found || payload->size() > max_webp_metadata_size) {
        return fail("WebPメタデータが重複または大きすぎます");
      }
      found = *payload;
    }
    // The pad byte is counted, so an odd-sized last chunk without its pad leaves `pos` past the
    // end and fails.
    pos += chunk_header_size + std::uint64_t{*size} + (*size % 2);
    if (pos > webp.size()) {
      return fail("WebPパディングがありません");
    }
  }
  // This holds in both directions and whatever type was requested: a flag without an ICCP chunk
  // fails, and so does an ICCP chunk without the flag.
  if (icc_flag != has_iccp) {
    return fail("WebP ICCフラグとチャンクが一致しません");
  }
  if (!found) {
    return std::optional<Bytes>();
  }
  // The payload is copied, so the result does not depend on `webp`.
  return std::optional<Bytes>(Bytes(found->begin(), found->end()));
}

}  // namespace tosvik
