#pragma once
// The EXIF data of real cameras' photos in tests/metadata/cameras/, and a reader of their maker
// notes' values that follows the sub-directory links the layout table names, for comparing a
// note moved by the EXIF writer with its source.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_fixtures.hpp"
#include "metadata/exif_fields.hpp"
#include "metadata/maker_note_layout.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik::test {

inline std::string camera_sample_path(std::string_view name) {
  const std::filesystem::path tests = std::filesystem::path(TOSVIK_FIXTURES_DIR).parent_path();
  return (tests / "metadata" / "cameras" / (std::string(name) + ".exif")).string();
}

inline Bytes camera_sample(std::string_view name) { return testing::read_file(camera_sample_path(name)); }

constexpr std::uint16_t kTagMakerNote = 0x927C;

inline const ExifField* maker_note_of(const std::vector<ExifField>& fields) {
  const auto found = std::find_if(fields.begin(), fields.end(), [](const ExifField& field) {
    return field.ifd == ExifIfd::exif && field.tag == kTagMakerNote;
  });
  return found == fields.end() ? nullptr : &*found;
}

inline std::string make_of(const std::vector<ExifField>& fields) {
  for (const ExifField& field : fields) {
    if (field.ifd != ExifIfd::ifd0 || field.tag != 0x010F) continue;
    const std::string text(field.value.begin(), field.value.end());
    return text.substr(0, text.find('\0'));
  }
  return {};
}

// The note as the writer is handed it: from its first byte to the end of the data read.
inline MakerNoteSource note_source(const ExifField& note, Endian order, std::string_view make,
                                   std::optional<std::int64_t> recorded_shift = std::nullopt) {
  const ByteSpan tail = note.data.subspan(static_cast<std::size_t>(note.value.data() - note.data.data()));
  return {tail, note.value.size(), note.value_offset, order, make, recorded_shift};
}

// One value of a note: the chain of link tags to its directory, its tag, type, count and bytes.
struct NoteValue {
  std::vector<std::uint16_t> directory;
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;
  friend bool operator==(const NoteValue&, const NoteValue&) = default;
};

struct NoteValues {
  std::vector<NoteValue> values;
  std::size_t directories = 0;
  std::optional<std::string> error;
};

// Reads every value of a note whose absolute offsets place its first byte at `origin` of `data`,
// previews aside: their starts and lengths, and their data, are not values of the note.
class NoteValueReader {
 public:
  NoteValueReader(ByteSpan data, const MakerNoteLayout& layout, std::uint64_t note_at, std::uint64_t origin)
      : data_(data), layout_(layout), note_at_(note_at), origin_(origin) {}

  NoteValues read() {
    read_directory(note_at_ + layout_.directory, layout_.order, {});
    return std::move(out_);
  }

 private:
  // Where in the data an offset of the note names (wrapping for one before the data, which
  // then lies outside them).
  std::uint64_t position(std::uint32_t value) const {
    if (!layout_.absolute) return note_at_ + layout_.base + value;
    return value - origin_ + note_at_;
  }

  void read_directory(std::uint64_t at, Endian order, std::vector<std::uint16_t> chain) {
    if (std::find(visited_.begin(), visited_.end(), at) != visited_.end()) return;
    visited_.push_back(at);
    const auto view = IfdView::at(data_, at, order, IfdView::Link::absent);
    if (!view) {
      out_.error = "directory unreadable";
      return;
    }
    ++out_.directories;
    const std::uint16_t directory = chain.empty() ? kNoteDirectory : chain.back();
    for (std::uint64_t i = 0; i < view->count(); ++i) {
      const IfdEntry entry = view->entry(i);
      const std::uint32_t value = view->value_of(entry);
      const bool link = entry.count == 1 &&
                        (entry.type == kTiffTypeIfd ||
                         (entry.type == kTiffTypeLong && is_subdirectory_tag(layout_.family, directory, entry.tag)));
      if (link) {
        if (value == 0 || is_preview_directory_tag(layout_.family, entry.tag)) continue;
        std::vector<std::uint16_t> inner = chain;
        inner.push_back(entry.tag);
        read_directory(position(value), order, inner);
        continue;
      }
      if (is_preview(*view, directory, entry.tag)) continue;
      const std::uint64_t size = entry_value_size(entry).value_or(4);
      Bytes bytes;
      if (size <= 4) {
        bytes.assign(data_.begin() + entry.value_field, data_.begin() + entry.value_field + size);
      } else if (const std::uint64_t slice_at = position(value); range_fits(data_.size(), slice_at, size)) {
        bytes.assign(data_.begin() + slice_at, data_.begin() + slice_at + size);
      } else {
        out_.error = "a value outside the data";
      }
      out_.values.push_back({chain, entry.tag, entry.type, entry.count, std::move(bytes)});
    }
  }

  bool is_preview(const IfdView& view, std::uint16_t directory, std::uint16_t tag) const {
    if (is_preview_image_tag(layout_.family, directory, tag)) return true;
    if (preview_length_tag(layout_.family, directory, tag)) return true;
    for (std::uint64_t i = 0; i < view.count(); ++i) {
      if (preview_length_tag(layout_.family, directory, view.entry(i).tag) == tag) return true;
    }
    return false;
  }

  ByteSpan data_;
  const MakerNoteLayout& layout_;
  std::uint64_t note_at_;
  std::uint64_t origin_;
  std::vector<std::uint64_t> visited_;
  NoteValues out_;
};

}  // namespace tosvik::test
