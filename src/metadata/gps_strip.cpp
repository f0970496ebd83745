/*
 * Removes GPS data from a copy of an Exif APP1 segment in place, keeping its size. walk_layout
 * visits IFDs from IFD0 through a pending stack, and walk_ifd sorts each IFD's own bytes and its
 * out-of-line values into GPS or other ranges, queues linked IFDs and notes every entry that
 * points to a GPS IFD. strip_exif_gps refuses the segment when a GPS range overlaps any other
 * range. Otherwise it zeroes the GPS ranges and removes the pointer entries through
 * delete_gps_pointers. All offsets count from the start of the TIFF header.
 */
#include "metadata/gps_strip.hpp"

#include <algorithm>
#include <vector>

#include "metadata/jpeg_app1.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

// Cap on distinct IFD offsets. walk_layout fails once a 33rd distinct offset is reached, so long
// chains stay bounded.
constexpr std::size_t kMaxIfds = 32;

constexpr char kOutOfRange[] = "EXIF範囲外参照";

// A half-open span [start, end) of offsets from the TIFF header.
struct ByteRange {
  std::uint64_t start;
  std::uint64_t end;
};

struct PendingIfd {
  std::uint64_t offset;
  bool gps;
};

// The IFD offset, the pointer entry's index and the IFD's entry count as read, before any
// deletion.
struct GpsPointer {
  std::uint64_t ifd;
  std::uint64_t index;
  std::uint64_t entry_count;
};

// What the walk found: where the GPS data lie, where everything else lies, and the entries that
// point to a GPS IFD.
struct Layout {
  std::vector<ByteRange> gps_ranges;
  // The 8-byte TIFF header starts as non-GPS, so a GPS range reaching into it is refused.
  std::vector<ByteRange> other_ranges{{0, 8}};
  std::vector<GpsPointer> gps_pointers;
};

void record(Layout& layout, bool gps, ByteRange range) {
  (gps ? layout.gps_ranges : layout.other_ranges).push_back(range);
}

// The exception to the one unit-size rule: the IFD type is known here only where it can stand,
// in a link; anywhere else it is a type this does not carry.
std::optional<std::uint64_t> gps_entry_value_size(const IfdEntry& entry, bool is_link) {
  if (entry.type == kTiffTypeIfd && !is_link) return std::nullopt;
  return entry_value_size(entry);
}

Status walk_ifd(ByteSpan tiff, PendingIfd ifd, Endian endian, Layout& layout, std::vector<PendingIfd>& pending) {
  // Ensures there is room for the 2-byte entry count before it is read. IfdView::at reporting
  // nothing covers entries that run past the end.
  if (ifd.offset + 2 > tiff.size()) return fail(kOutOfRange);
  const auto view = IfdView::at(tiff, ifd.offset, endian);
  if (!view) return fail("EXIF IFDが途切れています");
  const std::uint16_t entry_count = view->count();
  // `link` is where the 4-byte next-IFD offset lies, so the IFD's recorded span runs from its
  // count through that offset.
  const std::uint64_t link = view->entries_end();
  record(layout, ifd.gps, {ifd.offset, link + 4});
  for (std::uint64_t i = 0; i < entry_count; ++i) {
    const IfdEntry entry = view->entry(i);
    // Inside GPS data the pointer tags are plain values: their bytes go with the GPS data.
    const bool is_link = !ifd.gps && is_ifd_pointer_tag(entry.tag);
    const auto size = gps_entry_value_size(entry, is_link);
    if (!size) return fail("未対応のEXIFフィールド型です");
    // Values of 4 bytes or less sit inside the entry itself and are covered by the IFD's own
    // range.
    if (*size > 4) {
      const std::uint64_t value = view->value_of(entry);
      if (!range_fits(tiff.size(), value, *size)) return fail("EXIFデータが途切れています");
      record(layout, ifd.gps, {value, value + *size});
    }
    if (!is_link) continue;
    if (!is_ifd_link_type(entry.type) || entry.count != 1) return fail("EXIF IFDポインターが不正です");
    // The GPS pointer's target is queued with gps set, so its bytes and values land in gps_ranges.
    pending.push_back({view->value_of(entry), entry.tag == kTagGpsIfd});
    if (entry.tag == kTagGpsIfd) layout.gps_pointers.push_back({ifd.offset, i, entry_count});
  }
  // An IFD linked from GPS data belongs to it; the one after IFD0 (the thumbnail) does not.
  if (const std::uint32_t next = *load_u32(tiff, link, endian); next != 0) pending.push_back({next, ifd.gps});
  return {};
}

Result<Layout> walk_layout(ByteSpan tiff, Endian endian, std::uint64_t ifd0) {
  Layout layout;
  std::vector<PendingIfd> pending{{ifd0, false}};
  std::vector<std::uint64_t> visited;
  while (!pending.empty()) {
    const PendingIfd ifd = pending.back();
    pending.pop_back();
    // An offset of 0 means there is no IFD.
    if (ifd.offset == 0) continue;
    // Any offset reached twice fails, whether through a cycle or through two pointers to one IFD.
    const bool seen = std::find(visited.begin(), visited.end(), ifd.offset) != visited.end();
    if (!seen) visited.push_back(ifd.offset);
    if (seen || visited.size() > kMaxIfds) return fail("EXIF参照が循環しています");
    if (auto walked = walk_ifd(tiff, ifd, endian, layout, pending); !walked) return fail(walked.error());
  }
  return layout;
}

// Ranges are half-open, so {0, 8} and {8, 20} do not overlap.
bool overlaps(ByteRange a, ByteRange b) { return a.start < b.end && b.start < a.end; }

// Compares every GPS range with every other range. Zeroing a shared byte would damage non-GPS
// data.
bool gps_shares_bytes(const Layout& layout) {
  return std::any_of(layout.gps_ranges.begin(), layout.gps_ranges.end(), [&](ByteRange gps) {
    return std::any_of(layout.other_ranges.begin(), layout.other_ranges.end(),
                       [&](ByteRange other) { return overlaps(gps, other); });
  });
}

void zero_range(MutableByteSpan tiff, ByteRange range) {
  std::fill(tiff.begin() + static_cast<std::ptrdiff_t>(range.start),
            tiff.begin() + static_cast<std::ptrdiff_t>(range.end), std::uint8_t{0});
}

// Deletes the pointer entries, later entries first within one IFD so that no pending index moves.
void delete_gps_pointers(MutableByteSpan tiff, std::vector<GpsPointer> pointers, Endian endian) {
  // Groups the pointers by IFD and orders them by descending index within each IFD.
  std::sort(pointers.begin(), pointers.end(), [](const GpsPointer& a, const GpsPointer& b) {
    return a.ifd != b.ifd ? a.ifd < b.ifd : a.index > b.index;
  });
  std::uint64_t current_ifd = 0;
  std::uint64_t deleted = 0;
  for (std::size_t k = 0; k < pointers.size(); ++k) {
    const GpsPointer& p = pointers[k];
    if (k == 0 || p.ifd != current_ifd) {
      current_ifd = p.ifd;
      deleted = 0;
    }
    // `end` is one past the next-IFD offset of the IFD as it now stands, with each earlier
    // deletion in it shrinking it by one entry. For 5 entries with pointers at 3 and 1: index 3
    // uses count 5, leaving 4; index 1 uses 4, leaving 3.
    const std::uint64_t end = ifd_entry_offset(p.ifd, p.entry_count - deleted) + 4;
    const auto first = tiff.begin() + static_cast<std::ptrdiff_t>(ifd_entry_offset(p.ifd, p.index + 1));
    const auto last = tiff.begin() + static_cast<std::ptrdiff_t>(end);
    // Moves the later entries and the next-IFD offset down by one entry, over the deleted entry.
    // The freed last entry is then zeroed.
    std::copy(first, last, first - static_cast<std::ptrdiff_t>(kIfdEntrySize));
    zero_range(tiff, {end - kIfdEntrySize, end});
    store_u16(tiff, p.ifd, static_cast<std::uint16_t>(p.entry_count - deleted - 1), endian);
    ++deleted;
  }
}

}  // namespace

Result<Bytes> strip_exif_gps(ByteSpan segment) {
  if (!has_exif_identifier(segment)) return fail("GPS削除対象のEXIFが不正です");
  Bytes copy(segment.begin(), segment.end());
  // Offsets inside Exif count from the TIFF header, which begins kExifTiffOffset bytes into the
  // segment.
  const MutableByteSpan tiff = MutableByteSpan(copy).subspan(kExifTiffOffset);
  const auto endian = tiff_byte_order(tiff);
  if (!endian) return fail("EXIF byte orderが不正です");
  if (tiff.size() < 4) return fail(kOutOfRange);
  // 42 is the TIFF magic number, which follows the 2-byte byte-order mark.
  if (*load_u16(tiff, 2, *endian) != 42) return fail("未対応のEXIF形式です");
  if (tiff.size() < 8) return fail(kOutOfRange);

  // Bytes 4 to 7 hold the offset of IFD0.
  auto layout = walk_layout(tiff, *endian, *load_u32(tiff, 4, *endian));
  if (!layout) return fail(layout.error());
  if (gps_shares_bytes(*layout)) return fail("GPS領域が他のEXIF情報と重複しています");
  for (const ByteRange& range : layout->gps_ranges) zero_range(tiff, range);
  delete_gps_pointers(tiff, std::move(layout->gps_pointers), *endian);
  return copy;
}

}  // namespace tosvik
