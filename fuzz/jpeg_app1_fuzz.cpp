// The JPEG and PNG metadata readers over arbitrary files: every segment they return is an APP1
// segment of the right kind, and insertion grows the file by exactly the segment.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metadata/jpeg_app1.hpp"

namespace {

void check_app1(const std::optional<tosvik::Bytes>& segment, std::size_t payload_offset) {
  if (segment && (segment->size() < 4 || (*segment)[0] != 0xFF || (*segment)[1] != 0xE1)) std::abort();
  if (segment && segment->size() > payload_offset + 65535) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tosvik::ByteSpan file(data, size);
  const tosvik::JpegMetadata found = tosvik::scan_jpeg_metadata_segments(file);
  check_app1(found.exif_segment, 0);
  check_app1(found.xmp_segment, 0);
  if (found.exif_segment && !tosvik::has_exif_identifier(*found.exif_segment) && found.exif_segment->size() >= 10) {
    std::abort();
  }
  check_app1(tosvik::png_xmp_to_app1(file), tosvik::kXmpPayloadOffset);
  check_app1(tosvik::png_exif_to_app1(file), tosvik::kExifPayloadOffset);

  std::string digits;
  tosvik::collect_hex_digits(std::string_view(reinterpret_cast<const char*>(data), size), digits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    std::abort();
  }

  const std::size_t half = size / 2;
  const tosvik::Bytes jpeg(data, data + half);
  const tosvik::Bytes grown = tosvik::insert_jpeg_segment(jpeg, file.subspan(half));
  if (grown.size() != (half < 2 ? half : size)) std::abort();
  return 0;
}
