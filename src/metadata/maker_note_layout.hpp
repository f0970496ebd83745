#pragma once
// Where a maker note's directory lies and what its offsets count from: as the makers' published
// layouts give them, and for a note that none covers, as the offsets themselves show.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Why a maker note is not carried: one text for each rule, so that a test and the log can tell
// which rule refused a note. They are internal reasons; the user is told the caller's message.
namespace maker_note_refusal {
inline constexpr char kUnreadableDirectory[] = "メーカーノートのIFDを読めません";
inline constexpr char kTooManyDirectories[] = "メーカーノートのIFDが多すぎます";
inline constexpr char kUnknownBase[] = "メーカーノートのオフセットの基準が分かりません";
inline constexpr char kOutside[] = "メーカーノートが自身の外を指しています";
inline constexpr char kOverlap[] = "メーカーノートの値が重なっています";
inline constexpr char kUnreadablePreviewLength[] = "メーカーノートのプレビューの長さを読めません";
inline constexpr char kDisplacedOutside[] = "メーカーノートを記録されたずれで直すと値が収まりません";
}  // namespace maker_note_refusal

// No maker's note directory has more entries; a larger count is data that is not a directory.
inline constexpr std::uint16_t kMaxNoteEntries = 1000;

// Everything known of one maker's notes: how they are told, where their directory starts, what
// their offsets count from, their byte order, sub-directories, footer and previews. One row each,
// in maker_note_layout.cpp.
struct MakerFamily;

struct MakerNoteLayout {
  const MakerFamily* family = nullptr;  // nothing for a maker no row covers
  std::uint64_t directory = 0;          // where the note's IFD starts, from the note's first byte
  Endian order = Endian::little;
  // The offsets count from the start of the EXIF data, so they change when the note moves;
  // otherwise they count from `base`, a position within the note, and move with it.
  bool absolute = false;
  std::uint64_t base = 0;
  // Where the offsets from the start of the EXIF data place the note's first byte: where it lies,
  // or, for a note an editor moved without fixing them, where it lay before.
  std::uint64_t origin = 0;
  // Where a Canon footer lies in the note: a TIFF byte-order mark and the note's place.
  std::optional<std::uint64_t> footer;
};

// The note as it lies in the data read, with what is known of the picture it belongs to.
struct MakerNoteSource {
  ByteSpan tail;             // from the note's first byte to the end of the data read
  std::uint64_t count = 0;   // the note's own byte count; `tail` holds at least that many
  std::uint64_t offset = 0;  // where the note starts in the data read
  Endian exif_order = Endian::little;
  std::string_view make;  // IFD0's Make, which tells the makers whose notes have no signature
  // The Exif IFD's OffsetSchema: how far an editor moved the note without fixing its offsets.
  std::optional<std::int64_t> recorded_shift = std::nullopt;
};

// Nothing for a note with no directory this knows of, which is the maker's own binary form and
// holds no offsets; an error for a note whose directory cannot be read, or whose offsets count
// from a place that cannot be told.
Result<std::optional<MakerNoteLayout>> find_maker_note_layout(const MakerNoteSource& note);

// What a tag of `family` holds beyond its value. `directory` is the tag that links to the
// directory the tag is in, or kNoteDirectory for the note's own.
inline constexpr std::uint16_t kNoteDirectory = 0;
bool is_subdirectory_tag(const MakerFamily* family, std::uint16_t directory, std::uint16_t tag);
// A sub-directory that holds only a preview image: one that cannot be read is left behind.
bool is_preview_directory_tag(const MakerFamily* family, std::uint16_t tag);
// A sub-directory given as a block of bytes: where in the block its IFD starts, and the byte
// order it is in when that is not the note's.
struct SubdirectoryBlock {
  std::uint64_t skip = 0;
  std::optional<Endian> order;
};
// Nothing when the block is not of the form the maker gives it.
std::optional<SubdirectoryBlock> subdirectory_block(const MakerFamily* family, std::uint16_t directory,
                                                    std::uint16_t tag, ByteSpan block);
// An embedded preview or thumbnail image: it may be left behind when its data are not carried.
bool is_preview_image_tag(const MakerFamily* family, std::uint16_t directory, std::uint16_t tag);
// The tag of the length that belongs with a preview's start offset held in the value field.
std::optional<std::uint16_t> preview_length_tag(const MakerFamily* family, std::uint16_t directory,
                                                std::uint16_t start_tag);

}  // namespace tosvik
