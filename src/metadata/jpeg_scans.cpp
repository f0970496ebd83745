#include "metadata/jpeg_scans.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "metadata/jpeg_markers.hpp"

namespace tosvik {
namespace {

constexpr bool is_restart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// libjpeg reads no segment after a code below C0: outside a scan it stops there, and where it
// expects a restart marker it passes such a marker over as stray bytes and reads on from it.
constexpr bool opens_segment(std::uint8_t code) { return code >= 0xC0 && !jpeg_marker::stands_alone(code); }

struct Marker {
  std::uint8_t code;
  std::size_t end;  // just past the marker's two bytes
};

// The next marker at or after `from`: entropy-coded data, stuffed FF 00 pairs, fill bytes and
// restart markers are passed over, since none of them starts a segment.
std::optional<Marker> next_marker(ByteSpan jpeg, std::size_t from) {
  std::size_t at = from;
  while (true) {
    // memchr, since the entropy-coded data between markers is nearly the whole file.
    const void* prefix = std::memchr(jpeg.data() + at, jpeg_marker::prefix, jpeg.size() - at);
    if (prefix == nullptr) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(prefix) - jpeg.data()) + 1;
    while (at < jpeg.size() && jpeg[at] == jpeg_marker::prefix) ++at;
    if (at >= jpeg.size()) return std::nullopt;
    const std::uint8_t code = jpeg[at++];
    if (code != 0 && !is_restart(code)) return Marker{code, at};
  }
}

}  // namespace

std::size_t count_jpeg_scans(ByteSpan jpeg) {
  std::size_t scans = 0;
  std::size_t at = 0;
  while (at < jpeg.size()) {
    const auto marker = next_marker(jpeg, at);
    if (!marker || marker->code == jpeg_marker::eoi) break;
    at = marker->end;
    if (!opens_segment(marker->code)) continue;
    const auto length = load_u16be(jpeg, at);
    if (!length || *length > jpeg.size() - at) break;
    if (marker->code == jpeg_marker::sos) ++scans;
    // A length below 2 does not cover itself: libjpeg steps over the length field alone and
    // reads on (or stops, for a segment it must parse).
    at += std::max<std::size_t>(*length, 2);
  }
  return scans;
}

}  // namespace tosvik
