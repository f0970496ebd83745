/*
 * Reads a JPEG header from a stream, appending every byte consumed, fill bytes included, to one
 * buffer, so the result is the stream's exact prefix. append_from_stream is the only reader: it
 * enforces max_jpeg_header_size and grows the buffer in steps. read_byte wraps it for single
 * bytes. read_jpeg_header walks the markers and stops after the SOS segment or at EOI.
 */
#include "metadata/jpeg_header.hpp"

#include <algorithm>

#include "metadata/jpeg_markers.hpp"

namespace tosvik {

namespace {

// Appends `count` bytes read from the stream to `header`, refusing to grow it past the limit.
// The buffer grows in steps as bytes arrive, so a length that the stream does not back costs
// at most one step of memory.
Status append_from_stream(ByteStream& stream, Bytes& header, std::size_t count) {
  // The limit is compared with what is left rather than adding to header.size(), so a huge count
  // cannot overflow. The header never exceeds the limit, so the subtraction cannot wrap.
  if (count > max_jpeg_header_size - header.size()) {
    return fail("JPEGヘッダーが大きすぎます");
  }
  constexpr std::size_t step = 4096;
  while (count > 0) {
    const std::size_t piece = std::min(count, step);
    const std::size_t start = header.size();
    header.resize(start + piece);
    // Reads straight into the newly grown tail, and a stream failure is returned as it stands.
    if (auto read = read_exact(stream, MutableByteSpan(header).subspan(start)); !read) {
      return read;
    }
    count -= piece;
  }
  return {};
}

Result<std::uint8_t> read_byte(ByteStream& stream, Bytes& header) {
  auto appended = append_from_stream(stream, header, 1);
  if (!appended) {
    return fail(std::move(appended.error()));
  }
  return header.back();
}

}  // namespace

Result<Bytes> read_jpeg_header(ByteStream& stream) {
  Bytes header;
  if (auto start = append_from_stream(stream, header, 2); !start) {
    return fail(std::move(start.error()));
  }
  if (header[0] != jpeg_marker::prefix || header[1] != jpeg_marker::soi) {
    return fail("JPEGヘッダーが不正です");
  }
  while (true) {
    auto prefix = read_byte(stream, header);
    if (!prefix) {
      return fail(std::move(prefix.error()));
    }
    // The byte after a segment must be 0xFF. Stray data between segments is refused, not skipped.
    if (*prefix != jpeg_marker::prefix) {
      return fail("JPEGマーカーが不正です");
    }
    auto marker = read_byte(stream, header);
    // Fill bytes (repeated 0xFF) are skipped but still kept in the header.
    while (marker && *marker == jpeg_marker::prefix) {
      marker = read_byte(stream, header);
    }
    if (!marker) {
      return fail(std::move(marker.error()));
    }
    if (*marker == jpeg_marker::eoi) {
      return header;
    }
    if (jpeg_marker::stands_alone(*marker)) {
      continue;
    }
    if (auto length_bytes = append_from_stream(stream, header, 2); !length_bytes) {
      return fail(std::move(length_bytes.error()));
    }
    // The length is the two bytes just appended and includes itself. For example, 0x0011 (17)
    // leads to 15 more payload bytes.
    const std::uint16_t length = *load_u16be(header, header.size() - 2);
    if (length < 2) {
      return fail("JPEGセグメント長が不正です");
    }
    if (auto payload = append_from_stream(stream, header, length - 2u); !payload) {
      return fail(std::move(payload.error()));
    }
    // The SOS segment is kept whole, and the entropy-coded data after it is never read.
    if (*marker == jpeg_marker::sos) {
      return header;
    }
  }
}

}  // namespace tosvik
