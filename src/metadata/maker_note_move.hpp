#pragma once
// A maker note carried to another place in rebuilt EXIF data: whole, with every directory it
// links to, and with each offset that counts from the start of the EXIF data made to name the
// same bytes at the new place.

#include <cstdint>
#include <vector>

#include "metadata/maker_note_layout.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct MovableMakerNote {
  // The note from its first byte to its count, or further when directories it links to lie
  // past that; without the preview images whose data lie outside it.
  Bytes bytes;
  std::uint64_t source_offset = 0;  // where it started in the data read
  struct OffsetField {
    std::uint64_t at;  // within `bytes`
    Endian order;
  };
  // The 4-byte fields that hold offsets from the start of the EXIF data, the footer's included.
  std::vector<OffsetField> offset_fields;
};

// An error when the note's directories or values cannot be read, lie outside the data, overlap
// what another offset or directory holds, or count from a place that cannot be told: such a
// note cannot be carried whole.
Result<MovableMakerNote> prepare_maker_note(const MakerNoteSource& note);

// The note's bytes at `offset` of `out`, its offsets counting from the start of `out`.
void write_moved_maker_note(const MovableMakerNote& note, MutableByteSpan out, std::uint64_t offset);

}  // namespace tosvik
