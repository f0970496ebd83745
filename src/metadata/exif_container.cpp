#include "metadata/exif_container.hpp"

#include <array>
#include <algorithm>

namespace tosvik {
namespace {

bool starts_with(ByteSpan data, ByteSpan prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool is_tiff_file(ByteSpan file) {
  constexpr std::array<std::uint8_t, 4> little = {'I', 'I', '*', 0};
  constexpr std::array<std::uint8_t, 4> big = {'M', 'M', 0, '*'};
  return starts_with(file, little) || starts_with(file, big);
}

}  // namespace

std::optional<ByteSpan> find_container_exif(ByteSpan file) {
  // A TIFF file is itself TIFF-structured: its IFD0 is the EXIF's IFD0.
  if (is_tiff_file(file)) return file;
  return std::nullopt;
}

}  // namespace tosvik
