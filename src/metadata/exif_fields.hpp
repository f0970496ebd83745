#pragma once
// The fields of TIFF-structured EXIF data as a list, read with every offset and count checked.
// metadata/exif_writer.hpp writes such a list anew.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The directories an EXIF reading covers. The links to the Exif, GPS and Interoperability IFDs
// are structure, not fields: the reader follows them and the writer makes them anew.
enum class ExifIfd : std::uint8_t { ifd0, exif, gps, interop, thumbnail };

struct ExifField {
  ExifIfd ifd = ExifIfd::ifd0;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // The value's bytes within the data read (the value field itself for up to four bytes).
  ByteSpan value;
  // Where those bytes lie in the data read: a maker note may point into itself from there.
  std::uint64_t value_offset = 0;
  // The field's type is not one TIFF defines or its value does not lie within the data; its
  // value is then empty, and whoever would carry it cannot.
  bool damaged = false;
  // The data read, of which `value` is part: a maker note may link to directories past its count.
  ByteSpan data;
};

// How far a reading goes: the first picture (IFD0 and its Exif, GPS and Interoperability IFDs),
// as for a TIFF file whose later IFDs are its other pages; or that and the thumbnail IFD linked
// from IFD0, as for EXIF data.
enum class ExifScope : std::uint8_t { first_picture, with_thumbnail };

struct ExifFields {
  Endian order = Endian::little;
  std::vector<ExifField> fields;  // by IFD, in each IFD's entry order
};

// Fails on a byte order or version that is not TIFF's, a directory outside the data, a malformed
// IFD link and an IFD reached twice; a field that cannot be read is marked damaged.
Result<ExifFields> read_exif_fields(ByteSpan tiff, ExifScope scope);

// True when the header and IFD0's entries and link lie within the data.
bool has_readable_ifd0(ByteSpan tiff);

// The first field of IFD0 with `tag`, read alone, so that damage elsewhere does not hide it;
// nothing when the header or IFD0 cannot be read or there is no such field.
std::optional<ExifField> find_ifd0_field(ByteSpan tiff, std::uint16_t tag);

}  // namespace tosvik
