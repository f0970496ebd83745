/*
 * Byte probes used beside colour reading: a plain byte-for-byte scan for the names of wide-gamut
 * spaces, and the fixed-point numbers of PNG colour chunks.
 */
#include "color/color_probes.hpp"

#include <algorithm>
#include <string_view>

namespace tosvik {

bool has_wide_gamut_name(ByteSpan data) {
  // The shortest name is eight bytes long, so fewer bytes cannot contain any of them.
  if (data.size() < 8) return false;
  constexpr std::string_view names[] = {"AdobeRGB", "Adobe RGB", "ROMM RGB", "ProPhoto", "Wide Gamut", "WideGamut"};
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view name) {
    return std::search(data.begin(), data.end(), name.begin(), name.end(),
                       [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); }) != data.end();
  });
}

std::vector<double> read_png_fixed_point(ByteSpan payload) {
  std::vector<double> values;
  ByteReader reader(payload);
  while (auto value = reader.u32()) values.push_back(*value / 100000.0);
  return values;
}

}  // namespace tosvik
