// EXIF from TIFF, WebP and AVIF/HEIF containers over arbitrary files: any segment given is one
// well-formed APP1 Exif segment within the size limit, and any refusal says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/jpeg_app1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto exif = tosvik::exif_app1_from_container(tosvik::ByteSpan(data, size));
  if (!exif) {
    if (exif.error().message.empty()) std::abort();
    return 0;
  }
  if (!*exif) return 0;
  const tosvik::Bytes& segment = **exif;
  if (!tosvik::has_exif_identifier(segment) || segment.size() > tosvik::kMaxExifPayload + 10) std::abort();
  return 0;
}
