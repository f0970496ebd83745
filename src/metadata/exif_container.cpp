#include "metadata/exif_container.hpp"

#include <algorithm>
#include <array>

#include "metadata/isobmff.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {
namespace {

constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};

bool is_webp_file(ByteSpan file) {
  return bytes_equal_at(file, 0, fourcc_bytes(fourcc("RIFF"))) && bytes_equal_at(file, 8, fourcc_bytes(fourcc("WEBP")));
}

bool is_isobmff_file(ByteSpan file) { return bytes_equal_at(file, 4, fourcc_bytes(fourcc("ftyp"))); }

// Some writers put the JPEG identifier in front of the TIFF data; it is not part of them.
Bytes without_exif_prefix(Bytes data) {
  if (bytes_equal_at(data, 0, kExifPrefix)) data.erase(data.begin(), data.begin() + kExifPrefix.size());
  return data;
}

std::optional<Bytes> webp_exif(ByteSpan file) {
  auto chunk = find_webp_chunk(file, fourcc("EXIF"));
  if (!chunk || !chunk->has_value()) return std::nullopt;
  return without_exif_prefix(std::move(**chunk));
}

// The item begins with the big-endian offset of the TIFF header, counted from the end of that
// field; what lies between (usually "Exif", 0, 0) is skipped.
std::optional<Bytes> isobmff_exif(ByteSpan file) {
  const auto item = read_heif_exif_item(file);
  if (!item || !item->has_value()) return std::nullopt;
  const Bytes& data = **item;
  const auto header_offset = load_u32be(data, 0);
  if (!header_offset || !range_fits(data.size() - 4, *header_offset, 0)) return std::nullopt;
  return Bytes(data.begin() + 4 + static_cast<std::ptrdiff_t>(*header_offset), data.end());
}

}  // namespace

bool starts_with_tiff_header(ByteSpan file) {
  constexpr std::array<std::uint8_t, 4> little = {'I', 'I', '*', 0};
  constexpr std::array<std::uint8_t, 4> big = {'M', 'M', 0, '*'};
  return bytes_equal_at(file, 0, little) || bytes_equal_at(file, 0, big);
}

std::optional<Bytes> copy_embedded_exif(ByteSpan file) {
  if (is_webp_file(file)) return webp_exif(file);
  if (is_isobmff_file(file)) return isobmff_exif(file);
  return std::nullopt;
}

}  // namespace tosvik
