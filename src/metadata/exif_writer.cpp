#include <algorithm>
#include <array>

#include "metadata/exif_fields.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint64_t kTiffHeaderSize = 8;
// Maker notes whose directory points into the note by offsets from the start of the data hold
// it either at their first byte or after a 12-byte signature such as "Panasonic", 0, 0, 0.
constexpr std::array<std::uint64_t, 2> kMakerNoteDirectoryStarts = {0, 12};

// The IFDs in the order they are written.
constexpr std::array<ExifIfd, 5> kWrittenOrder = {ExifIfd::ifd0, ExifIfd::exif, ExifIfd::interop, ExifIfd::gps,
                                                  ExifIfd::thumbnail};

struct OutEntry {
  const ExifField* field = nullptr;  // nothing for a link to another IFD
  std::uint16_t tag = 0;
  ExifIfd target = ExifIfd::ifd0;
};

struct IfdPlan {
  std::vector<OutEntry> entries;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

using Plans = std::array<IfdPlan, 5>;

IfdPlan& plan_of(Plans& plans, ExifIfd ifd) { return plans[static_cast<std::size_t>(ifd)]; }

std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

bool is_out_of_line(const ExifField& field) { return field.value.size() > 4; }

void add_link(Plans& plans, ExifIfd from, std::uint16_t tag, ExifIfd to) {
  if (!plan_of(plans, to).entries.empty()) plan_of(plans, from).entries.push_back({nullptr, tag, to});
}

// The entries of every IFD, links included, sorted by tag as TIFF requires.
Plans plan_entries(std::span<const ExifField> fields) {
  Plans plans;
  for (const ExifField& field : fields) plan_of(plans, field.ifd).entries.push_back({&field, field.tag, field.ifd});
  add_link(plans, ExifIfd::exif, kTagInteropIfd, ExifIfd::interop);
  add_link(plans, ExifIfd::ifd0, kTagExifIfd, ExifIfd::exif);
  add_link(plans, ExifIfd::ifd0, kTagGpsIfd, ExifIfd::gps);
  for (IfdPlan& plan : plans) {
    std::stable_sort(plan.entries.begin(), plan.entries.end(),
                     [](const OutEntry& a, const OutEntry& b) { return a.tag < b.tag; });
  }
  return plans;
}

// Places IFD0 and each other IFD that has entries, with its out-of-line values right after it; the total size,
// or nothing when an IFD has more entries than its count can say.
std::optional<std::uint64_t> place_ifds(Plans& plans) {
  std::uint64_t position = kTiffHeaderSize;
  for (ExifIfd ifd : kWrittenOrder) {
    IfdPlan& plan = plan_of(plans, ifd);
    if (plan.entries.empty() && ifd != ExifIfd::ifd0) continue;
    if (plan.entries.size() > 0xFFFF) return std::nullopt;
    plan.offset = position;
    plan.size = 2 + kIfdEntrySize * plan.entries.size() + 4;
    for (const OutEntry& entry : plan.entries) {
      if (entry.field && is_out_of_line(*entry.field)) plan.size += padded(entry.field->value.size());
    }
    position += plan.size;
  }
  return position;
}

// The value fields of a maker-note directory at `start` whose out-of-line values all lie inside
// the note when read as offsets from the start of the data; nothing when it is no such directory.
std::optional<std::vector<std::uint64_t>> self_pointing_values(ByteSpan note, std::uint64_t start,
                                                               std::uint64_t note_offset, Endian order) {
  const auto count = load_u16(note, start, order);
  if (!count || *count == 0 || !range_fits(note.size(), start + 2, kIfdEntrySize * *count)) return std::nullopt;
  std::vector<std::uint64_t> value_fields;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const IfdEntry entry = *read_ifd_entry(note, ifd_entry_offset(start, i), order);
    const auto unit = tiff_type_unit_size(entry.type);
    if (!unit) return std::nullopt;
    const std::uint64_t size = *unit * entry.count;
    if (size <= 4) continue;
    const std::uint32_t at = *load_u32(note, entry.value_field, order);
    if (at < note_offset || !range_fits(note.size(), at - note_offset, size)) return std::nullopt;
    value_fields.push_back(entry.value_field);
  }
  if (value_fields.empty()) return std::nullopt;
  return value_fields;
}

// Such a maker note would point at the bytes that happen to lie at its old offsets once it moves.
void move_self_pointing_offsets(MutableByteSpan note, std::uint64_t old_offset, std::uint64_t new_offset,
                                Endian order) {
  for (std::uint64_t start : kMakerNoteDirectoryStarts) {
    const auto value_fields = self_pointing_values(note, start, old_offset, order);
    if (!value_fields) continue;
    for (std::uint64_t at : *value_fields) {
      const std::uint64_t moved = *load_u32(note, at, order) - old_offset + new_offset;
      store_u32(note, at, static_cast<std::uint32_t>(moved), order);
    }
    return;
  }
}

void write_value(Bytes& out, const ExifField& field, std::uint64_t entry_at, std::uint64_t& data_at, Endian order) {
  if (!is_out_of_line(field)) {
    std::copy(field.value.begin(), field.value.end(), out.begin() + static_cast<std::ptrdiff_t>(entry_at + 8));
    return;
  }
  store_u32(out, entry_at + 8, static_cast<std::uint32_t>(data_at), order);
  std::copy(field.value.begin(), field.value.end(), out.begin() + static_cast<std::ptrdiff_t>(data_at));
  if (field.ifd == ExifIfd::exif && field.tag == kTagMakerNote) {
    const MutableByteSpan note = MutableByteSpan(out).subspan(data_at, field.value.size());
    move_self_pointing_offsets(note, field.value_offset, data_at, order);
  }
  data_at += padded(field.value.size());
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
    store_u32(out, at + 4, entry.field->count, order);
    write_value(out, *entry.field, at, data_at, order);
  }
  store_u32(out, ifd_entry_offset(plan.offset, plan.entries.size()), static_cast<std::uint32_t>(link), order);
}

}  // namespace

std::optional<Bytes> write_exif_fields(std::span<const ExifField> fields, Endian order, std::size_t limit) {
  if (fields.empty()) return std::nullopt;
  Plans plans = plan_entries(fields);
  const auto size = place_ifds(plans);
  if (!size || *size > limit) return std::nullopt;

  Bytes out(*size, 0);
  out[0] = out[1] = order == Endian::little ? 'I' : 'M';
  store_u16(out, 2, 42, order);
  store_u32(out, 4, static_cast<std::uint32_t>(kTiffHeaderSize), order);
  const IfdPlan& thumbnail = plan_of(plans, ExifIfd::thumbnail);
  for (ExifIfd ifd : kWrittenOrder) {
    const IfdPlan& plan = plan_of(plans, ifd);
    if (plan.entries.empty() && ifd != ExifIfd::ifd0) continue;
    write_ifd(out, plans, plan, ifd == ExifIfd::ifd0 ? thumbnail.offset : 0, order);
  }
  return out;
}

}  // namespace tosvik
