/*
 * Converts EXIF and XMP into complete JPEG APP1 segments and places them in JPEGs. Segments are
 * built from an identifier and a payload, found in a JPEG header, or taken from PNG chunks (eXIf,
 * the XMP iTXt, or a text chunk holding a hex raw profile) and from TIFF, WebP and AVIF/HEIF
 * containers through the EXIF helpers. The PNG readers share walk_png_chunks and read_text_chunk.
 * The raw-profile path runs split_lines, raw_profile_hex_digits, decode_hex_pairs, then
 * exif_segment_from_raw_profile. No state is kept, and every returned segment owns its bytes.
 */
#include "metadata/jpeg_app1.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "metadata/exif_container.hpp"
#include "metadata/exif_rebuild.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr std::array<std::uint8_t, 6> kExifIdentifier = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace URI with its terminating zero byte, as JPEG APP1 carries it.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::string_view kPngXmpKeyword = "XML:com.adobe.xmp";

constexpr std::uint8_t kMarkerSoi = 0xD8;
constexpr std::uint8_t kMarkerSos = 0xDA;
constexpr std::uint8_t kMarkerApp0 = 0xE0;
constexpr std::uint8_t kMarkerApp1 = 0xE1;

std::string_view as_text(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The length field counts itself (2) plus the identifier and payload, but not the marker. For
// example, a 6-byte Exif identifier with 100 payload bytes gives length 108 and a 112-byte
// segment. The payload caps keep the cast from wrapping: 65527 + 6 + 2 and 65504 + 29 + 2 both
// equal 65535.
Bytes build_app1_segment(ByteSpan identifier, ByteSpan payload) {
  Bytes segment;
  segment.reserve(4 + identifier.size() + payload.size());
  append_u8(segment, 0xFF);
  append_u8(segment, kMarkerApp1);
  append_u16be(segment, static_cast<std::uint16_t>(2 + identifier.size() + payload.size()));
  append_bytes(segment, identifier);
  append_bytes(segment, payload);
  return segment;
}

// Start-of-frame markers end the header; DHT (C4), JPG (C8) and DAC (CC) do not.
bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// ---- PNG chunk walk --------------------------------------------------------------------------

struct PngChunkView {
  std::string_view type;
  ByteSpan data;
};

enum class ChunkVerdict { next, stop };

// Visits the chunks in file order until `visit` stops the walk, a chunk runs past the end or IEND.
template <class Visit>
void walk_png_chunks(ByteSpan png, Visit&& visit) {
  if (!bytes_equal_at(png, 0, kPngSignature)) return;
  std::uint64_t position = kPngSignature.size();
  // Every chunk needs 12 bytes besides its data: length, type and CRC, 4 each. With fewer than 12
  // bytes left the walk ends, which keeps the load and slice just below in range.
  while (png.size() - position >= 12) {
    const std::uint32_t length = *load_u32be(png, position);
    const std::string_view type = as_text(*slice(png, position + 4, 4));
    // Checks that the data and the 4-byte CRC fit inside the file. The CRC itself is never
    // verified.
    if (!range_fits(png.size(), position + 8, std::uint64_t{length} + 4)) return;
    if (type == "IEND") return;
    if (visit(PngChunkView{type, *slice(png, position + 8, length)}) == ChunkVerdict::stop) return;
    position += 12 + std::uint64_t{length};
  }
}

// Cuts a zero-terminated field off the front of `rest`; nothing when no zero byte ends it.
std::optional<ByteSpan> take_zero_terminated(ByteSpan& rest) {
  const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (zero == rest.end()) return std::nullopt;
  const auto length = static_cast<std::size_t>(zero - rest.begin());
  const ByteSpan field = rest.first(length);
  rest = rest.subspan(length + 1);
  return field;
}

struct TextChunk {
  std::string_view keyword;
  std::string_view text;
};

// Keyword and text of a tEXt chunk or an uncompressed iTXt chunk whose text is valid UTF-8.
std::optional<TextChunk> read_text_chunk(const PngChunkView& chunk) {
  ByteSpan rest = chunk.data;
  const auto keyword = take_zero_terminated(rest);
  if (!keyword) return std::nullopt;
  if (chunk.type == "iTXt") {
    if (rest.size() < 2 || rest[0] != 0) return std::nullopt;
    rest = rest.subspan(2);
    if (!take_zero_terminated(rest) || !take_zero_terminated(rest)) return std::nullopt;
  }
  const std::string_view text = as_text(rest);
  if (!is_valid_utf8(text)) return std::nullopt;
  return TextChunk{as_text(*keyword), text};
}

// ---- raw-profile text ------------------------------------------------------------------------

// The length in bytes of a Unicode white-space character at the start of `text`, or 0.
std::size_t leading_white_space(std::string_view text) {
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                               "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (text.empty()) return 0;
  const char first = text.front();
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  for (std::string_view space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (leading_white_space(tail) == length) return length;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

// Lines split at LF, with a CR before the LF taken as part of the terminator.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) break;
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed + 1);
  }
  if (!text.empty()) lines.push_back(text);
  return lines;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The hex digits of the profile: the lines after the "exif" line and the length line after it.
std::string raw_profile_hex_digits(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  auto line = std::find_if(lines.begin(), lines.end(),
                           [](std::string_view l) { return ascii_lowercase(l).find("exif") != std::string::npos; });
  if (line == lines.end()) return {};
  line = std::find_if(line + 1, lines.end(), [](std::string_view l) { return all_ascii_digits(trim_white_space(l)); });
  if (line == lines.end()) return {};
  std::string digits;
  for (++line; line != lines.end(); ++line) collect_hex_digits(trim_white_space(*line), digits);
  return digits;
}

// Two digits make one byte, and an odd last digit is dropped. For example, "4D4" gives the single
// byte 0x4D.
Bytes decode_hex_pairs(std::string_view digits) {
  Bytes data;
  data.reserve(digits.size() / 2);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    append_u8(data, static_cast<std::uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
  }
  return data;
}

// A decoded profile that already is an APP1 segment is taken only when its length field matches
// its size: inserted verbatim into a JPEG, any other length would corrupt the file.
bool is_consistent_app1_segment(ByteSpan data) {
  const auto length = load_u16be(data, 2);
  return length && std::uint64_t{*length} + 2 == data.size();
}

// Accepts three forms: a whole APP1 segment taken as it is, "Exif" with two zero bytes followed by
// TIFF data, or bare TIFF data. Fewer than 8 digits (4 bytes) give nothing.
std::optional<Bytes> exif_segment_from_raw_profile(std::string_view text) {
  const std::string digits = raw_profile_hex_digits(text);
  if (digits.size() < 8) return std::nullopt;
  Bytes data = decode_hex_pairs(digits);
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == kMarkerApp1) {
    if (!is_consistent_app1_segment(data)) return std::nullopt;
    return data;
  }
  ByteSpan tiff = data;
  if (bytes_equal_at(tiff, 0, kExifIdentifier)) tiff = tiff.subspan(kExifIdentifier.size());
  if (!starts_with_tiff_header(tiff)) return std::nullopt;
  return build_exif_app1_segment(tiff);
}

// Built from data the rebuild keeps within the payload limit, so the segment is always made.
Result<std::optional<Bytes>> exif_segment_of(Result<std::optional<Bytes>> payload) {
  if (!payload) return fail(payload.error());
  if (!*payload) return std::optional<Bytes>();
  return build_exif_app1_segment(**payload);
}

}  // namespace

// The identifier sits at offset 4, after the marker and the length. Ten is those 4 bytes plus the
// 6 identifier bytes, and 33 for XMP is 4 plus the 29-byte signature.
bool has_exif_identifier(ByteSpan segment) {
  return segment.size() >= kExifPayloadOffset && bytes_equal_at(segment, 4, kExifIdentifier);
}

bool has_xmp_identifier(ByteSpan segment) {
  return segment.size() >= kXmpPayloadOffset && bytes_equal_at(segment, 4, text_as_bytes(kXmpSignature));
}

// The cap keeps the segment's 16-bit length field from wrapping. Larger data gives nothing.
std::optional<Bytes> build_exif_app1_segment(ByteSpan tiff_data) {
  if (tiff_data.size() > kMaxExifPayload) return std::nullopt;
  return build_app1_segment(kExifIdentifier, tiff_data);
}

std::optional<Bytes> build_xmp_app1_segment(ByteSpan packet) {
  if (packet.size() > kMaxXmpPayload) return std::nullopt;
  return build_app1_segment(text_as_bytes(kXmpSignature), packet);
}

// Walks segments only while each one starts with 0xFF, with no fill-byte skipping. Markers D0 to
// D9 carry no length. A length below 2, or a matching segment that runs past the end, ends the
// walk. Whatever was found so far is returned, and this never fails.
JpegMetadata scan_jpeg_metadata_segments(ByteSpan jpeg) {
  JpegMetadata found;
  if (jpeg.size() < 6 || jpeg[0] != 0xFF || jpeg[1] != kMarkerSoi) return found;
  std::uint64_t position = 2;
  while (jpeg[position] == 0xFF) {
    const std::uint8_t marker = jpeg[position + 1];
    if (marker == kMarkerSos || is_frame_marker(marker)) break;
    std::uint64_t next = position + 2;
    if (marker < 0xD0 || marker > 0xD9) {
      const std::uint16_t length = *load_u16be(jpeg, position + 2);
      if (length < 2) break;
      next = position + 2 + length;
      if (marker == kMarkerApp1) {
        const auto whole = slice(jpeg, position, 2 + std::uint64_t{length});
        // The identifier check reads from the segment's start in the whole remaining input. The
        // copy, however, needs the whole segment to fit.
        if (!found.exif_segment && has_exif_identifier(jpeg.subspan(position))) {
          if (!whole) break;
          found.exif_segment.emplace(whole->begin(), whole->end());
        }
        if (!found.xmp_segment && bytes_equal_at(jpeg, position + 4, text_as_bytes(kXmpSignature))) {
          if (!whole) break;
          found.xmp_segment.emplace(whole->begin(), whole->end());
        }
      }
    }
    // The walk stops early once both kinds are found, so only the first of each kind is kept.
    if (found.exif_segment && found.xmp_segment) break;
    // At least 4 bytes must remain, so that the next marker and its length can be read without a
    // bounds check.
    if (next > jpeg.size() || jpeg.size() - next < 4) break;
    position = next;
  }
  return found;
}

// The first iTXt with the XMP keyword ends the walk, even when its packet is too large to build.
// In that case the result is nothing and later chunks are not tried.
std::optional<Bytes> png_xmp_to_app1(ByteSpan png) {
  std::optional<Bytes> segment;
  walk_png_chunks(png, [&](const PngChunkView& chunk) {
    if (chunk.type != "iTXt") return ChunkVerdict::next;
    const auto text = read_text_chunk(chunk);
    if (!text || text->keyword != kPngXmpKeyword) return ChunkVerdict::next;
    segment = build_xmp_app1_segment(text_as_bytes(text->text));
    return ChunkVerdict::stop;
  });
  return segment;
}

// The first eXIf chunk with data ends the walk whether or not the segment is built. A text chunk
// ends it only when it yields a segment; otherwise the walk goes on to later chunks.
std::optional<Bytes> png_exif_to_app1(ByteSpan png) {
  std::optional<Bytes> segment;
  walk_png_chunks(png, [&](const PngChunkView& chunk) {
    if (chunk.type == "eXIf") {
      // One without data holds no EXIF, as though it were not there.
      if (chunk.data.empty()) return ChunkVerdict::next;
      ByteSpan tiff = chunk.data;
      if (bytes_equal_at(tiff, 0, kExifIdentifier)) tiff = tiff.subspan(kExifIdentifier.size());
      segment = build_exif_app1_segment(tiff);
      return ChunkVerdict::stop;
    }
    if (chunk.type != "tEXt" && chunk.type != "iTXt") return ChunkVerdict::next;
    const auto text = read_text_chunk(chunk);
    if (!text) return ChunkVerdict::next;
    segment = exif_segment_from_raw_profile(text->text);
    return segment ? ChunkVerdict::stop : ChunkVerdict::next;
  });
  return segment;
}

void collect_hex_digits(std::string_view line, std::string& digits) {
  for (char c : line) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) digits.push_back(c);
  }
}

// A bare TIFF file goes through read_tiff_file_fields. Other containers go through
// copy_embedded_exif, where a missing or empty result means no EXIF.
Result<std::optional<Bytes>> exif_app1_from_container(ByteSpan file) {
  if (starts_with_tiff_header(file)) return exif_segment_of(read_tiff_file_fields(file, kMaxExifPayload));
  // Data of no bytes hold no EXIF, as though they were not there.
  const auto embedded = copy_embedded_exif(file);
  if (!embedded || embedded->empty()) return std::optional<Bytes>();
  return exif_segment_of(exif_data_within_limit(*embedded, kMaxExifPayload));
}

// The insertion point is 2, right after SOI. When an APP0 follows directly, the point moves past
// it: 2 for SOI, plus 2 for the marker, plus its length. APP0 length 16 therefore gives 20,
// clamped to the file size. The input's first two bytes are not checked.
Bytes insert_jpeg_segment(Bytes jpeg, ByteSpan segment) {
  if (jpeg.size() < 2) return jpeg;
  std::uint64_t point = 2;
  if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == kMarkerApp0) {
    point = std::min<std::uint64_t>(4 + std::uint64_t{*load_u16be(jpeg, 4)}, jpeg.size());
  }
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(point), segment.begin(), segment.end());
  return jpeg;
}

}  // namespace tosvik
