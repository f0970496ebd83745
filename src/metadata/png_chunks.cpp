/*
 * Splits a PNG file into chunks, checking lengths and CRCs, and writes metadata chunks into an
 * encoded PNG right after IHDR. parse_png_chunks walks from the end of the signature, reading
 * length, type, data and CRC for each chunk, and stops at IEND; the refs it returns point into the
 * caller's buffer. Single chunks and the XMP iTXt chunk both go through append_chunk_from_parts,
 * which checks the size limit before writing any byte. insert_png_metadata_chunks builds every new
 * chunk in a separate buffer and then splices them all in with one insert.
 */
#include "metadata/png_chunks.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tosvik {

namespace {

constexpr std::size_t chunk_header_size = 8;
constexpr std::size_t crc_size = 4;
// Signature plus the 25-byte IHDR chunk (13 data bytes) that the encoder writes first.
constexpr std::size_t metadata_insert_offset = 33;

// Keyword "XML:com.adobe.xmp" and its terminator, no compression, empty language tag and
// translated keyword.
constexpr std::array<std::uint8_t, 22> xmp_itxt_header = {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o',
                                                          'b', 'e', '.', 'x', 'm', 'p', 0,   0,   0,   0,   0};

// Feeding the type and then each part in turn gives the same CRC as one pass over the type and the
// joined data; the PNG CRC covers type and data but not the length.
std::uint32_t chunk_crc(const FourCC& chunk_type, std::initializer_list<ByteSpan> parts) {
  uLong crc = crc32_z(0, nullptr, 0);
  crc = crc32_z(crc, chunk_type.data(), chunk_type.size());
  for (ByteSpan part : parts) {
    // zlib answers a null buffer with the initial value, which an empty span may hand it.
    if (!part.empty()) {
      crc = crc32_z(crc, part.data(), part.size());
    }
  }
  return static_cast<std::uint32_t>(crc);
}

// Appends a chunk whose data is the concatenation of `parts`, so a header and a payload need
// not be joined first.
Status append_chunk_from_parts(Bytes& out, const FourCC& chunk_type, std::initializer_list<ByteSpan> parts) {
  std::size_t length = 0;
  for (ByteSpan part : parts) {
    // Comparing against the room left avoids overflow, because `length` never passes the limit.
    // For example, with parts of 10 MiB and 7 MiB, the check on the second part fails since 7 MiB
    // is more than the 6 MiB left, and nothing has been written yet.
    if (part.size() > max_png_chunk_data - length) {
      return fail("メタデータが上限を超えています");
    }
    length += part.size();
  }
  out.reserve(out.size() + chunk_header_size + length + crc_size);
  // The cast is exact because `length` is at most 16 MiB.
  append_u32be(out, static_cast<std::uint32_t>(length));
  append_bytes(out, chunk_type);
  for (ByteSpan part : parts) {
    append_bytes(out, part);
  }
  append_u32be(out, chunk_crc(chunk_type, parts));
  return {};
}

}  // namespace

Result<std::vector<PngChunkRef>> parse_png_chunks(ByteSpan png) {
  if (png.size() < png_signature.size() || !std::equal(png_signature.begin(), png_signature.end(), png.begin())) {
    return fail("PNGヘッダーが不正です");
  }
  std::vector<PngChunkRef> chunks;
  std::uint64_t cursor = png_signature.size();
  while (true) {
    // A file that ends before any IEND chunk fails here, including one that holds only the
    // signature.
    if (cursor >= png.size()) {
      return fail("PNG IENDがありません");
    }
    if (png.size() - cursor < chunk_header_size) {
      return fail("PNGチャンクが途切れています");
    }
    // This load cannot fail, since at least 8 bytes remain.
    const std::uint32_t length = *load_u32be(png, cursor);
    PngChunkRef chunk{};
    std::copy_n(png.begin() + static_cast<std::ptrdiff_t>(cursor + 4), 4, chunk.chunk_type.begin());
    // `length` is 32-bit, so adding the CRC size cannot overflow; only the sum with the cursor is
    // checked.
    const auto chunk_end = checked_add(cursor + chunk_header_size, std::uint64_t{length} + crc_size);
    if (!chunk_end) {
      return fail("PNGサイズ超過");
    }
    const auto data = slice(png, cursor + chunk_header_size, length);
    if (!data) {
      return fail("PNGチャンクが途切れています");
    }
    const auto stored_crc = load_u32be(png, cursor + chunk_header_size + length);
    if (!stored_crc) {
      return fail("PNG CRCが途切れています");
    }
    chunk.data = *data;
    // IDAT chunks skip the CRC comparison; the CRC of every other chunk is checked.
    if (chunk.chunk_type != fourcc("IDAT") && chunk_crc(chunk.chunk_type, {chunk.data}) != *stored_crc) {
      return fail("PNGメタデータのCRCが不正です");
    }
    // The limit is tested before the push, so at most max_png_chunks are kept, IEND included.
    if (chunks.size() == max_png_chunks) {
      return fail("PNGチャンク数が多すぎます");
    }
    chunks.push_back(chunk);
    if (chunk.chunk_type == fourcc("IEND")) {
      // Anything after IEND is never read.
      return chunks;
    }
    cursor = *chunk_end;
  }
}

Status append_png_chunk(Bytes& out, const FourCC& chunk_type, ByteSpan data) {
  return append_chunk_from_parts(out, chunk_type, {data});
}

Result<Bytes> insert_png_metadata_chunks(Bytes png, std::span<const PngChunk> chunks, std::optional<ByteSpan> exif,
                                         std::optional<ByteSpan> xmp) {
  Bytes inserted;
  for (const PngChunk& chunk : chunks) {
    if (auto appended = append_png_chunk(inserted, chunk.chunk_type, chunk.data); !appended) {
      return fail(std::move(appended.error()));
    }
  }
  if (exif) {
    if (auto appended = append_png_chunk(inserted, fourcc("eXIf"), *exif); !appended) {
      return fail(std::move(appended.error()));
    }
  }
  if (xmp) {
    auto appended = append_chunk_from_parts(inserted, fourcc("iTXt"), {xmp_itxt_header, *xmp});
    if (!appended) {
      return fail(std::move(appended.error()));
    }
  }
  if (png.size() < metadata_insert_offset) {
    return fail("PNG出力が不正です");
  }
  // Offset 33 is the 8-byte signature plus an IHDR of 8 + 13 + 4 bytes. The bytes at that place
  // are not checked to be IHDR.
  png.insert(png.begin() + metadata_insert_offset, inserted.begin(), inserted.end());
  return png;
}

}  // namespace tosvik
