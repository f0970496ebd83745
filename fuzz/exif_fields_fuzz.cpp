// Reading the fields of arbitrary TIFF-structured data and writing them anew: nothing is read
// outside the data, the result stays within the limit, and reading the result gives back every
// field with its type, count and value (a maker note's bytes may move with its offsets).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "metadata/exif_writer.hpp"

namespace {

constexpr std::size_t kLimit = 65527;

bool same_field(const tosvik::ExifField& a, const tosvik::ExifField& b) {
  constexpr std::uint16_t kTagMakerNote = 0x927C;
  if (a.ifd != b.ifd || a.tag != b.tag || a.type != b.type || a.count != b.count) return false;
  if (a.tag == kTagMakerNote) return a.value.size() == b.value.size();
  return std::equal(a.value.begin(), a.value.end(), b.value.begin(), b.value.end());
}

void check_round_trip(tosvik::ByteSpan data, tosvik::ExifScope scope) {
  const auto read = tosvik::read_exif_fields(data, scope);
  if (!read) return;
  std::vector<tosvik::ExifField> sound;
  for (const tosvik::ExifField& field : read->fields) {
    if (!field.damaged) sound.push_back(field);
  }
  const auto written = tosvik::write_exif_fields(sound, read->order, kLimit);
  if (!written) return;
  if (written->size() > kLimit) std::abort();
  const auto again = tosvik::read_exif_fields(*written, scope);
  if (!again || again->fields.size() != sound.size()) std::abort();
  // The writer sorts each IFD's entries by tag; the reading keeps that order.
  std::vector<tosvik::ExifField> sorted = sound;
  std::stable_sort(sorted.begin(), sorted.end(), [](const tosvik::ExifField& a, const tosvik::ExifField& b) {
    return a.ifd != b.ifd ? a.ifd < b.ifd : a.tag < b.tag;
  });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!same_field(sorted[i], again->fields[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tosvik::ByteSpan input(data, size);
  check_round_trip(input, tosvik::ExifScope::first_picture);
  check_round_trip(input, tosvik::ExifScope::with_thumbnail);
  tosvik::find_ifd0_field(input, 0x0112);
  return 0;
}
