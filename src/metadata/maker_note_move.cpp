#include "metadata/maker_note_move.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

namespace refusal = maker_note_refusal;

// No maker's note links to more sub-directories than this.
constexpr std::size_t kMaxDirectories = 16;

struct Range {
  std::uint64_t begin;
  std::uint64_t end;
};

// An entry of a preview whose data the note does not hold: entry `index` of the directory at
// `directory`.
struct Cleared {
  std::uint64_t directory;
  std::uint64_t index;
  Endian order;
};

struct Walk {
  std::uint64_t end = 0;
  std::vector<MovableMakerNote::OffsetField> offset_fields;
  std::vector<Range> values;
  std::vector<Range> directories;
  std::vector<Cleared> cleared;
};

// A directory of the note, with the tag that links to it.
struct Directory {
  std::uint64_t at;
  std::uint16_t tag;
  Endian order;
  // Where the directory's offsets count from, in the note, when not where the note's do.
  std::optional<std::uint64_t> base = std::nullopt;
  // The entry that links to a directory holding only a preview, which is left behind when it
  // cannot be read.
  std::optional<Cleared> preview_link = std::nullopt;
};

class NoteWalker {
 public:
  NoteWalker(const MakerNoteLayout& layout, ByteSpan tail, std::uint64_t count)
      : layout_(layout), tail_(tail), count_(count) {}

  Result<Walk> walk() {
    Walk out;
    out.end = count_;
    std::vector<Directory> pending{{layout_.directory, kNoteDirectory, layout_.order}};
    std::vector<std::uint64_t> visited;
    while (!pending.empty()) {
      const Directory directory = pending.back();
      pending.pop_back();
      if (std::find(visited.begin(), visited.end(), directory.at) != visited.end()) continue;
      if (visited.size() == kMaxDirectories) return fail(refusal::kTooManyDirectories);
      visited.push_back(directory.at);
      const auto view = readable_directory(directory);
      if (!view && directory.preview_link) {
        out.cleared.push_back(*directory.preview_link);
        continue;
      }
      if (!view) return fail(refusal::kUnreadableDirectory);
      if (auto read = walk_directory(directory, *view, out, pending); !read) return fail(read.error());
    }
    return out;
  }

 private:
  // The position within the note that an offset of the note names; nothing before its first
  // byte.
  std::optional<std::uint64_t> position_of(std::uint64_t value, const Directory& directory) const {
    if (directory.base) return value + *directory.base;
    if (!layout_.absolute) return value + layout_.base;
    if (value < layout_.origin) return std::nullopt;
    return value - layout_.origin;
  }

  void note_offset_field(Walk& out, std::uint64_t at, const Directory& directory) const {
    if (layout_.absolute && !directory.base) out.offset_fields.push_back({at, directory.order});
  }

  // Some makers write no link after the entries, and their values start right there.
  std::optional<IfdView> readable_directory(const Directory& directory) const {
    const auto view = IfdView::at(tail_, directory.at, directory.order, IfdView::Link::absent);
    if (!view || view->count() > kMaxNoteEntries) return std::nullopt;
    return view;
  }

  Status walk_directory(Directory directory, const IfdView& view, Walk& out, std::vector<Directory>& pending) const {
    out.directories.push_back({view.offset(), view.entries_end()});
    out.end = std::max(out.end, view.entries_end());
    for (std::uint64_t i = 0; i < view.count(); ++i) {
      if (auto taken = take_entry(view, view.entry(i), directory, i, out, pending); !taken) return taken;
    }
    return {};
  }

  Status take_entry(const IfdView& view, const IfdEntry& entry, Directory directory, std::uint64_t index, Walk& out,
                    std::vector<Directory>& pending) const {
    const bool ifd_type = entry.type == kTiffTypeIfd;
    const auto value_size = entry_value_size(entry);
    // No reader can tell what an entry of an unknown type holds, so it stays as it is.
    if (!value_size) return {};
    const std::uint64_t size = *value_size;
    const std::uint32_t value = view.value_of(entry);
    const bool subdirectory = is_subdirectory_tag(layout_.family, directory.tag, entry.tag);
    if ((ifd_type || (subdirectory && entry.type == kTiffTypeLong)) && entry.count == 1) {
      // A link of 0 names no directory (a preview left behind has one).
      if (value == 0) return {};
      const auto position = position_of(value, directory);
      if (!position) return fail(refusal::kOutside);
      std::optional<Cleared> preview_link;
      if (is_preview_directory_tag(layout_.family, entry.tag)) {
        preview_link = Cleared{directory.at, index, directory.order};
      }
      pending.push_back({*position, entry.tag, directory.order, directory.base, preview_link});
      note_offset_field(out, entry.value_field, directory);
      return {};
    }
    if (size > 4) return take_value(entry, directory, index, size, value, subdirectory, out, pending);
    if (const auto length_tag = preview_length_tag(layout_.family, directory.tag, entry.tag)) {
      return take_inline_preview(view, entry, directory, index, *length_tag, out);
    }
    return {};
  }

  Status take_value(const IfdEntry& entry, Directory directory, std::uint64_t index, std::uint64_t size,
                    std::uint32_t value, bool subdirectory, Walk& out, std::vector<Directory>& pending) const {
    const auto position = position_of(value, directory);
    const bool inside = position && range_fits(tail_.size(), *position, size);
    // A preview is carried only when it lies within the note's own count.
    if (is_preview_image_tag(layout_.family, directory.tag, entry.tag) && (!inside || *position + size > count_)) {
      out.cleared.push_back({directory.at, index, directory.order});
      return {};
    }
    if (!inside) return fail(refusal::kOutside);
    note_offset_field(out, entry.value_field, directory);
    out.end = std::max(out.end, *position + size);
    // A sub-directory given as a block of bytes holds the IFD itself, whose offsets are the
    // note's own.
    if (subdirectory && entry.type == kTiffTypeUndefined) {
      const auto block = subdirectory_block(layout_.family, directory.tag, entry.tag, tail_.subspan(*position, size));
      if (block) {
        Directory inner{*position + block->skip, entry.tag, block->order.value_or(directory.order), directory.base,
                        std::nullopt};
        if (counts_from_block_start(inner, size)) inner.base = *position;
        pending.push_back(inner);
        return {};
      }
    }
    out.values.push_back({*position, *position + size});
    return {};
  }

  // Some bodies count the offsets of such a block's IFD from the block's first byte (Ricoh's
  // Caplio RR1 does): so they are read when every one of its values lands within the block so.
  bool counts_from_block_start(const Directory& inner, std::uint64_t block_size) const {
    const auto view = IfdView::at(tail_, inner.at, inner.order, IfdView::Link::absent);
    if (!view) return false;
    bool any = false;
    for (std::uint64_t i = 0; i < view->count(); ++i) {
      const IfdEntry entry = view->entry(i);
      const auto size = entry_value_size(entry);
      if (!size || *size <= 4) continue;
      if (!range_fits(block_size, view->value_of(entry), *size)) return false;
      any = true;
    }
    return any;
  }

  std::optional<std::uint32_t> inline_number(const IfdEntry& entry, Endian order) const {
    if (entry.count != 1) return std::nullopt;
    if (entry.type == kTiffTypeLong) return load_u32(tail_, entry.value_field, order);
    if (entry.type == kTiffTypeShort) return load_u16(tail_, entry.value_field, order);
    return std::nullopt;
  }

  // A preview's start offset held in the value field, with its length in another entry of the
  // same directory; a tag of that number that is no LONG is something else.
  Status take_inline_preview(const IfdView& view, const IfdEntry& start, Directory directory, std::uint64_t index,
                             std::uint16_t length_tag, Walk& out) const {
    const auto value = inline_number(start, directory.order);
    if (!value || start.type != kTiffTypeLong) return {};
    std::optional<std::uint64_t> length_index;
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < view.count(); ++i) {
      const IfdEntry entry = view.entry(i);
      if (entry.tag != length_tag) continue;
      const auto number = inline_number(entry, directory.order);
      if (!number) return fail(refusal::kUnreadablePreviewLength);
      length_index = i;
      length = *number;
      break;
    }
    const auto position = position_of(*value, directory);
    if (position && range_fits(count_, *position, length)) {
      note_offset_field(out, start.value_field, directory);
      out.values.push_back({*position, *position + length});
      return {};
    }
    out.cleared.push_back({directory.at, index, directory.order});
    if (length_index) out.cleared.push_back({directory.at, *length_index, directory.order});
    return {};
  }

  const MakerNoteLayout& layout_;
  ByteSpan tail_;
  std::uint64_t count_;
};

bool overlaps(const Range& a, const Range& b) { return a.begin < b.end && b.begin < a.end; }

bool overlaps_any(const Range& a, const std::vector<Range>& others) {
  return std::any_of(others.begin(), others.end(), [&](const Range& b) { return overlaps(a, b); });
}

// The bytes of an entry of a preview left behind that are cleared: its count and value field.
Range cleared_bytes(const Cleared& entry) {
  const std::uint64_t at = ifd_entry_offset(entry.directory, entry.index);
  return {at + 4, at + kIfdEntrySize};
}

// Moving the note rewrites its offset fields, the entries of the previews left behind and its
// footer; every other byte is carried as it stands. So a value that shares bytes with a
// directory still reads the same once moved (some cameras start a value inside their
// directory's last entry), unless a byte that is rewritten lies in it. Directories that overlap
// one another, or the footer, are damage.
Status check_no_overlap(const Walk& walk, const std::vector<Cleared>& cleared, std::optional<Range> footer) {
  std::vector<Range> structure = walk.directories;
  if (footer) structure.push_back(*footer);
  for (std::size_t i = 0; i < structure.size(); ++i) {
    for (std::size_t j = i + 1; j < structure.size(); ++j) {
      if (overlaps(structure[i], structure[j])) return fail(refusal::kOverlap);
    }
  }
  std::vector<Range> rewritten;
  for (const MovableMakerNote::OffsetField& field : walk.offset_fields) rewritten.push_back({field.at, field.at + 4});
  for (const Cleared& entry : cleared) rewritten.push_back(cleared_bytes(entry));
  if (footer) rewritten.push_back(*footer);
  for (const Range& value : walk.values) {
    if (overlaps_any(value, rewritten)) return fail(refusal::kOverlap);
  }
  return {};
}

// A preview left behind keeps its entries, so that no directory changes size (readers tell a
// note's base by where its first value lies after its directory): a start and a length of 0, or
// a block of no bytes, which name nothing.
void clear_entries(Bytes& note, const std::vector<Cleared>& cleared) {
  for (const Cleared& entry : cleared) {
    const IfdEntry read = IfdView::at(note, entry.directory, entry.order, IfdView::Link::absent)->entry(entry.index);
    if (*entry_value_size(read) > 4) store_u32(note, read.value_field - 4, 0, entry.order);
    store_u32(note, read.value_field, 0, entry.order);
  }
}

}  // namespace

Result<MovableMakerNote> prepare_maker_note(const MakerNoteSource& note) {
  MovableMakerNote moved{
      Bytes(note.tail.begin(), note.tail.begin() + static_cast<std::ptrdiff_t>(note.count)), note.offset, {}};
  const auto layout = find_maker_note_layout(note);
  if (!layout) return fail(layout.error());
  if (!*layout) return moved;
  // A note an editor moved without fixing its offsets is corrected by the distance recorded,
  // only when that puts every value within the note's own count.
  const bool displaced = (*layout)->absolute && (*layout)->origin != note.offset;
  const auto first = NoteWalker(**layout, note.tail, note.count).walk();
  if (displaced && (!first || first->end > note.count)) return fail(refusal::kDisplacedOutside);
  if (!first) return fail(first.error());
  moved.bytes.assign(note.tail.begin(), note.tail.begin() + static_cast<std::ptrdiff_t>(first->end));
  clear_entries(moved.bytes, first->cleared);
  // Read again as it will be written, so that the offsets of the previews left behind are not
  // taken for the note's.
  const auto walk = NoteWalker(**layout, moved.bytes, moved.bytes.size()).walk();
  if (!walk) return fail(walk.error());
  std::optional<Range> footer_range;
  if ((*layout)->footer) footer_range = Range{*(*layout)->footer, *(*layout)->footer + 8};
  if (auto checked = check_no_overlap(*walk, first->cleared, footer_range); !checked) return fail(checked.error());
  moved.source_offset = (*layout)->origin;
  moved.offset_fields = walk->offset_fields;
  if ((*layout)->footer) {
    const std::uint64_t at = *(*layout)->footer;
    moved.offset_fields.push_back({at + 4, *tiff_byte_order(ByteSpan(moved.bytes).subspan(at, 2))});
  }
  return moved;
}

void write_moved_maker_note(const MovableMakerNote& note, MutableByteSpan out, std::uint64_t offset) {
  const MutableByteSpan target = out.subspan(offset, note.bytes.size());
  std::copy(note.bytes.begin(), note.bytes.end(), target.begin());
  for (const MovableMakerNote::OffsetField& field : note.offset_fields) {
    const std::uint64_t moved = *load_u32(target, field.at, field.order) - note.source_offset + offset;
    store_u32(target, field.at, static_cast<std::uint32_t>(moved), field.order);
  }
}

}  // namespace tosvik
