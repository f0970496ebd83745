#pragma once
// EXIF and XMP travel through the program as complete JPEG APP1 segments: marker, big-endian
// length, identifier, payload. These functions build that form, find it in input files and put
// a finished segment into an encoded JPEG. Each gives a segment or nothing, but for the EXIF of
// TIFF, WebP and AVIF/HEIF files, which may be there and yet not be kept: that is an error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Payload limits that keep the 16-bit length field within range.
inline constexpr std::size_t kMaxExifPayload = 65527;
inline constexpr std::size_t kMaxXmpPayload = 65504;
// Where the TIFF data and the XMP packet begin inside their segments.
inline constexpr std::size_t kExifPayloadOffset = 10;
inline constexpr std::size_t kXmpPayloadOffset = 33;

// True when the segment holds at least the 10 header bytes and the identifier "Exif", 0, 0.
bool has_exif_identifier(ByteSpan segment);
// True when the segment holds at least the 33 header bytes and the XMP namespace identifier.
bool has_xmp_identifier(ByteSpan segment);

struct JpegMetadata {
  std::optional<Bytes> exif_segment;
  std::optional<Bytes> xmp_segment;
};

std::optional<Bytes> build_exif_app1_segment(ByteSpan tiff_data);
std::optional<Bytes> build_xmp_app1_segment(ByteSpan packet);

// The first APP1 Exif and APP1 XMP segments in front of the first frame or scan marker.
JpegMetadata scan_jpeg_metadata_segments(ByteSpan jpeg);

// The XMP of the first uncompressed, well-formed iTXt "XML:com.adobe.xmp" chunk.
std::optional<Bytes> png_xmp_to_app1(ByteSpan png);
// The EXIF of an eXIf chunk with data or of a text chunk holding a hex-encoded raw profile,
// whichever comes first.
std::optional<Bytes> png_exif_to_app1(ByteSpan png);
// Appends the ASCII hex digits of `line`, in order, to `digits`; every other character is ignored.
void collect_hex_digits(std::string_view line, std::string& digits);

// The EXIF of a TIFF, WebP or AVIF/HEIF file. A TIFF file gives its photo metadata written anew
// without what describes its own pixels, colour and pages; the EXIF of the other containers is
// rebuilt without the source's own image-layout fields only when it is too large for one segment.
// Nothing when the file holds no EXIF field; an error saying why when it holds EXIF that cannot
// be kept (unreadable, or refused by the rebuild), which must not pass for a file without EXIF.
Result<std::optional<Bytes>> exif_app1_from_container(ByteSpan file);

// The JPEG with `segment` inserted right after SOI, or right after an APP0 segment that follows it.
Bytes insert_jpeg_segment(Bytes jpeg, ByteSpan segment);

}  // namespace tosvik
