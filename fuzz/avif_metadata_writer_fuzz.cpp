// Feeds fuzzed AVIF bytes with a fuzzed ICC profile and XMP packet to the AVIF metadata
// writers and reads every file they return again.
// Input: flags (1 byte), ICC length and XMP length (2 bytes each, big-endian), the ICC
// profile, the XMP packet, then the AVIF file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "metadata/avif_metadata_writer.hpp"
#include "metadata/isobmff.hpp"

namespace {

void read_back(tosvik::ByteSpan file) {
  (void)tosvik::primary_item_properties(file);
  (void)tosvik::read_heif_orientation_ops(file);
  (void)tosvik::check_heif_pixel_limit(file);
  (void)tosvik::heif_has_metadata_item(file, true);
  (void)tosvik::read_heif_xmp(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  std::size_t rest = size - 5;
  const std::size_t icc_length = std::min<std::size_t>(static_cast<std::size_t>(data[1] << 8 | data[2]), rest);
  rest -= icc_length;
  const std::size_t xmp_length = std::min<std::size_t>(static_cast<std::size_t>(data[3] << 8 | data[4]), rest);
  const ByteSpan icc(data + 5, icc_length);
  const ByteSpan xmp(data + 5 + icc_length, xmp_length);
  const ByteSpan avif(data + 5 + icc_length + xmp_length, size - 5 - icc_length - xmp_length);

  const std::optional<ByteSpan> icc_arg = (flags & 1) ? std::optional<ByteSpan>(icc) : std::nullopt;
  const std::optional<ByteSpan> xmp_arg = (flags & 2) ? std::optional<ByteSpan>(xmp) : std::nullopt;
  auto with_icc = insert_avif_icc_property(Bytes(avif.begin(), avif.end()), icc_arg);
  if (with_icc) {
    read_back(*with_icc);
    auto with_both = insert_avif_xmp_item(std::move(*with_icc), xmp_arg);
    if (with_both) read_back(*with_both);
  }
  auto with_xmp = insert_avif_xmp_item(Bytes(avif.begin(), avif.end()), xmp_arg);
  if (with_xmp) read_back(*with_xmp);
  return 0;
}
