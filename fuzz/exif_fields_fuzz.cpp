// Reading the fields of arbitrary TIFF-structured data and writing them anew: nothing is read
// outside the data, the result stays within the limit, and reading the result gives back every
// field with its type, count and value. A maker note may grow to take in what it links to past
// its count and leave behind a preview whose data it does not hold; once written it points inside
// itself only, and written again at another place it is the same note with its offsets moved by
// exactly the distance it moved.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "metadata/exif_fields.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/maker_note_move.hpp"

namespace {

using tosvik::fuzz::require;

constexpr std::size_t kLimit = 65527;
constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint16_t kTagOffsetSchema = 0xEA1D;
// A field sorted before every other of IFD0, so that all that follows it moves.
constexpr std::uint16_t kTagFirst = 0x000B;
constexpr std::string_view kPadding = "moves everything written after it by an even number of bytes.";

bool is_note(const tosvik::ExifField& field) {
  return field.ifd == tosvik::ExifIfd::exif && field.tag == kTagMakerNote;
}

// The distance an editor recorded for a maker note it moved; the writer leaves it out beside a
// note, whose offsets it makes right where it writes it.
bool is_offset_schema(const tosvik::ExifField& field) {
  return field.ifd == tosvik::ExifIfd::exif && field.tag == kTagOffsetSchema;
}

// A note the writer carries as a maker note rather than as a value of four bytes or less.
bool is_written_note(const tosvik::ExifField& field) { return is_note(field) && field.value.size() > 4; }

bool same_field(const tosvik::ExifField& a, const tosvik::ExifField& b) {
  if (a.ifd != b.ifd || a.tag != b.tag || a.type != b.type) return false;
  if (is_note(a)) return true;
  return a.count == b.count && std::equal(a.value.begin(), a.value.end(), b.value.begin(), b.value.end());
}

std::string_view make_of(const std::vector<tosvik::ExifField>& fields) {
  for (const tosvik::ExifField& field : fields) {
    if (field.ifd != tosvik::ExifIfd::ifd0 || field.tag != 0x010F || field.type != 2) continue;
    const std::string_view text(reinterpret_cast<const char*>(field.value.data()), field.value.size());
    return text.substr(0, text.find('\0'));
  }
  return {};
}

const tosvik::ExifField* note_of(const std::vector<tosvik::ExifField>& fields) {
  const auto found = std::find_if(fields.begin(), fields.end(), is_note);
  return found == fields.end() ? nullptr : &*found;
}

// The written note, read from its own bytes alone.
tosvik::MovableMakerNote prepared(const tosvik::ExifField& note, tosvik::Endian order, std::string_view make) {
  auto moved = tosvik::prepare_maker_note({note.value, note.value.size(), note.value_offset, order, make});
  require(moved.has_value());
  require(moved->bytes.size() == note.value.size());
  return *moved;
}

// The note written at two places holds the same bytes but for its offsets, which differ by the
// distance between them; read from its own bytes alone, each points inside itself.
void check_note_moved(const tosvik::ExifField& first, const tosvik::ExifField& second, tosvik::Endian order,
                      std::string_view make) {
  require(first.value.size() == second.value.size());
  prepared(second, order, make);
  const tosvik::MovableMakerNote at_first = prepared(first, order, make);
  tosvik::Bytes moved(second.value_offset + second.value.size(), 0);
  tosvik::write_moved_maker_note(at_first, moved, second.value_offset);
  require(std::equal(second.value.begin(), second.value.end(),
                     moved.begin() + static_cast<std::ptrdiff_t>(second.value_offset)));
}

void check_round_trip(tosvik::ByteSpan data, tosvik::ExifScope scope) {
  const auto read = tosvik::read_exif_fields(data, scope);
  if (!read) return;
  std::vector<tosvik::ExifField> sound;
  for (const tosvik::ExifField& field : read->fields) {
    if (!field.damaged) sound.push_back(field);
  }
  const auto result = tosvik::write_exif_fields(sound, read->order, kLimit);
  require(result || !result.error().message.empty());
  require(!result || result->has_value() == !sound.empty());
  if (!result || !*result) return;
  const tosvik::Bytes& written = **result;
  require(written.size() <= kLimit);
  std::vector<tosvik::ExifField> kept = sound;
  if (std::any_of(sound.begin(), sound.end(), is_written_note)) std::erase_if(kept, is_offset_schema);
  const auto again = tosvik::read_exif_fields(written, scope);
  require(again && again->fields.size() == kept.size());
  // The writer sorts each IFD's entries by tag; the reading keeps that order.
  std::vector<tosvik::ExifField> sorted = kept;
  std::stable_sort(sorted.begin(), sorted.end(), [](const tosvik::ExifField& a, const tosvik::ExifField& b) {
    return a.ifd != b.ifd ? a.ifd < b.ifd : a.tag < b.tag;
  });
  for (std::size_t i = 0; i < sorted.size(); ++i) require(same_field(sorted[i], again->fields[i]));

  const tosvik::ExifField* note = note_of(again->fields);
  if (!note || note->value.size() <= 4 || std::count_if(again->fields.begin(), again->fields.end(), is_note) != 1) {
    return;
  }
  std::vector<tosvik::ExifField> padded = again->fields;
  padded.push_back({tosvik::ExifIfd::ifd0,
                    kTagFirst,
                    2,
                    static_cast<std::uint32_t>(kPadding.size()),
                    tosvik::text_as_bytes(kPadding),
                    0,
                    false,
                    {}});
  const auto moved = tosvik::write_exif_fields(padded, read->order, kLimit);
  if (!moved || !*moved) return;
  const auto moved_read = tosvik::read_exif_fields(**moved, scope);
  require(moved_read.has_value());
  const tosvik::ExifField* moved_note = note_of(moved_read->fields);
  require(moved_note && moved_note->value_offset > note->value_offset);
  check_note_moved(*note, *moved_note, read->order, make_of(again->fields));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tosvik::ByteSpan input(data, size);
  check_round_trip(input, tosvik::ExifScope::first_picture);
  check_round_trip(input, tosvik::ExifScope::with_thumbnail);
  tosvik::find_ifd0_field(input, 0x0112);
  return 0;
}
