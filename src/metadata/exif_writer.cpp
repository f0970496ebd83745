// The rebuilt layout: IFD0 right after the header, each IFD followed by its own out-of-line
// values, every value at an even offset as TIFF requires.
#include "metadata/exif_writer.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "metadata/maker_note_move.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagOffsetSchema = 0xEA1D;
constexpr std::uint16_t kTiffTypeSlong = 9;
constexpr std::uint64_t kTiffHeaderSize = 8;

// The IFDs in the order they are written.
constexpr std::array<ExifIfd, 5> kWrittenOrder = {ExifIfd::ifd0, ExifIfd::exif, ExifIfd::interop, ExifIfd::gps,
                                                  ExifIfd::thumbnail};

struct OutEntry {
  const ExifField* field = nullptr;  // nothing for a link to another IFD
  std::uint16_t tag = 0;
  ExifIfd target = ExifIfd::ifd0;
  const MovableMakerNote* note = nullptr;  // a maker note as it is carried
};

struct IfdPlan {
  std::vector<OutEntry> entries;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

using Plans = std::array<IfdPlan, 5>;

IfdPlan& plan_of(Plans& plans, ExifIfd ifd) { return plans[static_cast<std::size_t>(ifd)]; }

std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

ByteSpan written_value(const OutEntry& entry) {
  if (entry.note) return entry.note->bytes;
  return entry.field->value;
}

bool is_out_of_line(const OutEntry& entry) { return entry.field && written_value(entry).size() > 4; }

bool is_maker_note(const ExifField& field) {
  return field.ifd == ExifIfd::exif && field.tag == kTagMakerNote && field.value.size() > 4;
}

// A note whose count is its size in bytes can grow to take in the directories past its count.
bool counts_bytes(std::uint16_t type) { return type == kTiffTypeByte || type == kTiffTypeUndefined; }

std::string_view make_of(std::span<const ExifField> fields) {
  for (const ExifField& field : fields) {
    if (field.ifd != ExifIfd::ifd0 || field.tag != kTagMake || field.type != kTiffTypeAscii) continue;
    const std::string_view text(reinterpret_cast<const char*>(field.value.data()), field.value.size());
    return text.substr(0, text.find('\0'));
  }
  return {};
}

bool is_offset_schema(const ExifField& field) { return field.ifd == ExifIfd::exif && field.tag == kTagOffsetSchema; }

// How far an editor says it moved the maker note without fixing its offsets.
std::optional<std::int64_t> recorded_shift_of(std::span<const ExifField> fields, Endian order) {
  for (const ExifField& field : fields) {
    if (!is_offset_schema(field) || field.count != 1 || field.value.size() != 4) continue;
    const std::uint32_t value = *load_u32(field.value, 0, order);
    if (field.type == kTiffTypeSlong) return static_cast<std::int32_t>(value);
    if (field.type == kTiffTypeLong) return value;
  }
  return std::nullopt;
}

// The note from its first byte to the end of the data it was read from, when it has them.
MakerNoteSource maker_note_source(const ExifField& field, Endian order, std::string_view make,
                                  std::optional<std::int64_t> recorded_shift) {
  const bool within_data = !field.data.empty() && field.value.data() >= field.data.data() &&
                           field.value.data() + field.value.size() <= field.data.data() + field.data.size();
  const ByteSpan tail =
      within_data ? field.data.subspan(static_cast<std::size_t>(field.value.data() - field.data.data())) : field.value;
  return {tail, field.value.size(), field.value_offset, order, make, recorded_shift};
}

void add_link(Plans& plans, ExifIfd from, std::uint16_t tag, ExifIfd to) {
  if (!plan_of(plans, to).entries.empty()) plan_of(plans, from).entries.push_back({nullptr, tag, to, nullptr});
}

// The entries of every IFD, links included, sorted by tag as TIFF requires; an error saying why
// when a maker note cannot be carried.
Result<Plans> plan_entries(std::span<const ExifField> fields, Endian order, std::deque<MovableMakerNote>& notes) {
  Plans plans;
  const std::string_view make = make_of(fields);
  const auto recorded_shift = recorded_shift_of(fields, order);
  // A note's offsets are made right where it is written, so the distance an editor recorded no
  // longer holds: a reader that applied it would shift them twice.
  const bool has_note = std::any_of(fields.begin(), fields.end(), is_maker_note);
  for (const ExifField& field : fields) {
    if (has_note && is_offset_schema(field)) continue;
    const MovableMakerNote* note = nullptr;
    if (is_maker_note(field)) {
      auto prepared = prepare_maker_note(maker_note_source(field, order, make, recorded_shift));
      if (!prepared) return fail(prepared.error());
      if (!counts_bytes(field.type) && prepared->bytes.size() != field.value.size()) {
        return fail(kNoteCountNotByteSized);
      }
      note = &notes.emplace_back(std::move(*prepared));
    }
    plan_of(plans, field.ifd).entries.push_back({&field, field.tag, field.ifd, note});
  }
  add_link(plans, ExifIfd::exif, kTagInteropIfd, ExifIfd::interop);
  add_link(plans, ExifIfd::ifd0, kTagExifIfd, ExifIfd::exif);
  add_link(plans, ExifIfd::ifd0, kTagGpsIfd, ExifIfd::gps);
  for (IfdPlan& plan : plans) {
    std::stable_sort(plan.entries.begin(), plan.entries.end(),
                     [](const OutEntry& a, const OutEntry& b) { return a.tag < b.tag; });
  }
  return plans;
}

// Places IFD0 and each other IFD that has entries, with its out-of-line values right after it;
// the total size, or an error when an IFD has more entries than its count can say.
Result<std::uint64_t> place_ifds(Plans& plans) {
  std::uint64_t position = kTiffHeaderSize;
  for (ExifIfd ifd : kWrittenOrder) {
    IfdPlan& plan = plan_of(plans, ifd);
    if (plan.entries.empty() && ifd != ExifIfd::ifd0) continue;
    if (plan.entries.size() > 0xFFFF) return fail(kTooManyIfdEntries);
    plan.offset = position;
    plan.size = 2 + kIfdEntrySize * plan.entries.size() + 4;
    for (const OutEntry& entry : plan.entries) {
      if (is_out_of_line(entry)) plan.size += padded(written_value(entry).size());
    }
    position += plan.size;
  }
  return position;
}

void write_value(Bytes& out, const OutEntry& entry, std::uint64_t entry_at, std::uint64_t& data_at, Endian order) {
  const ByteSpan value = written_value(entry);
  if (!is_out_of_line(entry)) {
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(entry_at + 8));
    return;
  }
  store_u32(out, entry_at + 8, static_cast<std::uint32_t>(data_at), order);
  if (entry.note) {
    write_moved_maker_note(*entry.note, out, data_at);
  } else {
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(data_at));
  }
  data_at += padded(value.size());
}

std::uint32_t written_count(const OutEntry& entry) {
  if (entry.note && counts_bytes(entry.field->type)) return static_cast<std::uint32_t>(entry.note->bytes.size());
  return entry.field->count;
}

void write_ifd(Bytes& out, const Plans& plans, const IfdPlan& plan, std::uint64_t link, Endian order) {
  store_u16(out, plan.offset, static_cast<std::uint16_t>(plan.entries.size()), order);
  std::uint64_t data_at = ifd_entry_offset(plan.offset, plan.entries.size()) + 4;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const OutEntry& entry = plan.entries[i];
    const std::uint64_t at = ifd_entry_offset(plan.offset, i);
    store_u16(out, at, entry.tag, order);
    if (!entry.field) {
      store_u16(out, at + 2, kTiffTypeLong, order);
      store_u32(out, at + 4, 1, order);
      store_u32(out, at + 8, static_cast<std::uint32_t>(plans[static_cast<std::size_t>(entry.target)].offset), order);
      continue;
    }
    store_u16(out, at + 2, entry.field->type, order);
    store_u32(out, at + 4, written_count(entry), order);
    write_value(out, entry, at, data_at, order);
  }
  store_u32(out, ifd_entry_offset(plan.offset, plan.entries.size()), static_cast<std::uint32_t>(link), order);
}

}  // namespace

Result<std::optional<Bytes>> write_exif_fields(std::span<const ExifField> fields, Endian order, std::size_t limit) {
  if (fields.empty()) return std::optional<Bytes>();
  std::deque<MovableMakerNote> notes;
  auto plans = plan_entries(fields, order, notes);
  if (!plans) return fail(plans.error());
  const auto size = place_ifds(*plans);
  if (!size) return fail(size.error());
  if (*size > limit) return fail(fmt::format(kExifOverLimit, limit));

  Bytes out(*size, 0);
  out[0] = out[1] = order == Endian::little ? 'I' : 'M';
  store_u16(out, 2, 42, order);
  store_u32(out, 4, static_cast<std::uint32_t>(kTiffHeaderSize), order);
  const IfdPlan& thumbnail = plan_of(*plans, ExifIfd::thumbnail);
  for (ExifIfd ifd : kWrittenOrder) {
    const IfdPlan& plan = plan_of(*plans, ifd);
    if (plan.entries.empty() && ifd != ExifIfd::ifd0) continue;
    write_ifd(out, *plans, plan, ifd == ExifIfd::ifd0 ? thumbnail.offset : 0, order);
  }
  return std::optional<Bytes>(std::move(out));
}

}  // namespace tosvik
