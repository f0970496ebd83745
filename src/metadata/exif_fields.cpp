#include "metadata/exif_fields.hpp"

#include <algorithm>
#include <array>

#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

constexpr char kTruncatedIfd[] = "EXIF IFDが途切れています";

struct PendingIfd {
  std::uint64_t offset;
  ExifIfd ifd;
};

// The IFD an entry of `from` with a pointer tag leads to; nothing when that tag is no link there.
std::optional<ExifIfd> linked_ifd(ExifIfd from, std::uint16_t tag) {
  if (from == ExifIfd::ifd0 && tag == kTagExifIfd) return ExifIfd::exif;
  if (from == ExifIfd::ifd0 && tag == kTagGpsIfd) return ExifIfd::gps;
  if (from == ExifIfd::exif && tag == kTagInteropIfd) return ExifIfd::interop;
  return std::nullopt;
}

Status follow_pointer(const IfdView& ifd, const IfdEntry& entry, ExifIfd target, std::vector<PendingIfd>& pending) {
  if (!is_ifd_link_type(entry.type) || entry.count != 1) return fail("EXIF IFDポインターが不正です");
  pending.push_back({ifd.value_of(entry), target});
  return {};
}

ExifField read_field(ByteSpan tiff, const IfdView& ifd_view, const IfdEntry& entry, ExifIfd ifd) {
  ExifField field{ifd, entry.tag, entry.type, entry.count, {}, entry.value_field, true, tiff};
  const auto size = entry_value_size(entry);
  if (!size) return field;
  if (*size > 4) field.value_offset = ifd_view.value_of(entry);
  const auto value = slice(tiff, field.value_offset, *size);
  if (!value) return field;
  field.value = *value;
  field.damaged = false;
  return field;
}

struct TiffHeader {
  Endian order;
  std::uint64_t ifd0;
};

Result<TiffHeader> read_tiff_header(ByteSpan tiff) {
  const auto order = tiff_byte_order(tiff);
  if (!order) return fail("EXIF byte orderが不正です");
  const auto version = load_u16(tiff, 2, *order);
  const auto ifd0 = load_u32(tiff, 4, *order);
  if (!version || !ifd0) return fail(kTruncatedIfd);
  if (*version != 42) return fail("未対応のEXIF形式です");
  return TiffHeader{*order, *ifd0};
}

// The IFD at `offset`, when its entries and the link after them lie within the data.
Result<IfdView> ifd_at(ByteSpan tiff, std::uint64_t offset, Endian order) {
  const auto ifd = IfdView::at(tiff, offset, order);
  if (!ifd) return fail(kTruncatedIfd);
  return *ifd;
}

// Reads the fields of one IFD and queues the IFDs its pointers and its link lead to.
Status read_ifd(ByteSpan tiff, PendingIfd ifd, Endian order, ExifScope scope, ExifFields& out,
                std::vector<PendingIfd>& pending) {
  const auto view = ifd_at(tiff, ifd.offset, order);
  if (!view) return fail(view.error());
  for (std::uint64_t i = 0; i < view->count(); ++i) {
    const IfdEntry entry = view->entry(i);
    if (is_ifd_pointer_tag(entry.tag)) {
      const auto target = linked_ifd(ifd.ifd, entry.tag);
      if (!target) continue;
      if (auto followed = follow_pointer(*view, entry, *target, pending); !followed) return followed;
      continue;
    }
    out.fields.push_back(read_field(tiff, *view, entry, ifd.ifd));
  }
  if (ifd.ifd == ExifIfd::ifd0 && scope == ExifScope::with_thumbnail) {
    pending.push_back({*load_u32(tiff, view->entries_end(), order), ExifIfd::thumbnail});
  }
  return {};
}

}  // namespace

Result<ExifFields> read_exif_fields(ByteSpan tiff, ExifScope scope) {
  const auto header = read_tiff_header(tiff);
  if (!header) return fail(header.error());
  const Endian order = header->order;
  ExifFields out{order, {}};
  std::vector<PendingIfd> pending{{header->ifd0, ExifIfd::ifd0}};
  // Each of the five IFDs is reached from one place only; more than five are a loop or a pointer
  // given twice.
  std::array<std::uint64_t, 5> visited{};
  std::size_t visited_count = 0;
  while (!pending.empty()) {
    const PendingIfd ifd = pending.back();
    pending.pop_back();
    if (ifd.offset == 0) continue;
    // A thumbnail link that leads nowhere readable is common enough in cameras' EXIF; the
    // thumbnail is not carried anyway, only its descriptive fields, so it is passed over.
    const bool is_thumbnail = ifd.ifd == ExifIfd::thumbnail;
    const auto end = visited.begin() + static_cast<std::ptrdiff_t>(visited_count);
    const bool looped = std::find(visited.begin(), end, ifd.offset) != end || visited_count == visited.size();
    if (looped && is_thumbnail) continue;
    if (looped) return fail("EXIF参照が循環しています");
    visited[visited_count++] = ifd.offset;
    const std::size_t fields_before = out.fields.size();
    auto read = read_ifd(tiff, ifd, order, scope, out, pending);
    if (read) continue;
    if (!is_thumbnail) return fail(read.error());
    out.fields.resize(fields_before);
  }
  std::stable_sort(out.fields.begin(), out.fields.end(),
                   [](const ExifField& a, const ExifField& b) { return a.ifd < b.ifd; });
  return out;
}

bool has_readable_ifd0(ByteSpan tiff) {
  const auto header = read_tiff_header(tiff);
  return header && IfdView::at(tiff, header->ifd0, header->order);
}

std::optional<ExifField> find_ifd0_field(ByteSpan tiff, std::uint16_t tag) {
  const auto header = read_tiff_header(tiff);
  if (!header) return std::nullopt;
  const auto ifd0 = IfdView::at(tiff, header->ifd0, header->order);
  if (!ifd0) return std::nullopt;
  for (std::uint64_t i = 0; i < ifd0->count(); ++i) {
    const IfdEntry entry = ifd0->entry(i);
    if (entry.tag != tag) continue;
    return read_field(tiff, *ifd0, entry, ExifIfd::ifd0);
  }
  return std::nullopt;
}

}  // namespace tosvik
