#pragma once
// Reading the item structure of AVIF and HEIC/HEIF files (ISO base media files): the box walk,
// the primary item's properties, orientation, the pixel-count limit and the metadata items.
// Everything works on the whole file held in memory, borrows it and keeps no state, and is
// bounded by fixed limits so that a hostile file costs a bounded amount of work and memory.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "metadata/fourcc.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

using BoxType = FourCC;

// One box found by the walker; offsets into the whole file. payload_end always equals end.
struct BoxRef {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t payload_start = 0;
  std::uint64_t payload_end = 0;
  BoxType box_type{};
  friend bool operator==(const BoxRef&, const BoxRef&) = default;
};

// One orientation step for decoded pixels; a list of them is applied first to last.
enum class OrientationOp : std::uint8_t {
  none = 0,
  rotate_cw_90 = 1,
  rotate_180 = 2,
  rotate_cw_270 = 3,
  flip_left_right = 4,
  flip_top_bottom = 5,
};

inline constexpr std::uint64_t max_boxes_per_range = 65'536;
inline constexpr std::uint64_t max_item_entries = 65'536;
inline constexpr std::uint64_t max_heif_pixels = 134'217'728;
inline constexpr std::uint64_t max_heif_item_bytes = 16'777'216;

// The boxes lying one after another in [range_start, range_end) of the file. The range end
// must not lie beyond the file.
Result<std::vector<BoxRef>> parse_boxes(ByteSpan file, std::uint64_t range_start, std::uint64_t range_end);

// The payload bytes of a box that the walker found in this file.
ByteSpan box_payload(ByteSpan file, const BoxRef& box);

// The first box of the given type in the range; the whole range is walked first.
Result<BoxRef> find_box(ByteSpan file, std::uint64_t range_start, std::uint64_t range_end, BoxType type);

// The unsigned big-endian number of `width` (0 to 8) bytes at the cursor; advances the cursor.
Result<std::uint64_t> read_be_uint(ByteSpan bytes, std::uint64_t& cursor, std::uint64_t width);

// The primary item ID from the `pitm` among the children of `meta`, given the meta payload.
Result<std::uint32_t> read_primary_item_id(ByteSpan file, std::uint64_t meta_payload_start,
                                           std::uint64_t meta_payload_end);

// The property boxes associated with the primary item, in association order.
Result<std::vector<BoxRef>> primary_item_properties(ByteSpan file);

// Property index n (counted from 1) becomes properties[n - 1]; order and repeats are kept.
Result<std::vector<BoxRef>> resolve_property_indices(std::span<const BoxRef> properties,
                                                     std::span<const std::uint16_t> indices);

// The orientation steps of the primary item (`irot` and `imir`, in property order).
Result<std::vector<OrientationOp>> read_heif_orientation_ops(ByteSpan file);

// Fails when any `ispe` property is empty or holds more than max_heif_pixels, or none exists.
Status check_heif_pixel_limit(ByteSpan file);

// True when the file has an Exif item (want_xmp false) or an XMP item (want_xmp true).
Result<bool> heif_has_metadata_item(ByteSpan file, bool want_xmp);

// True when the bytes contain "application/rdf+xml" anywhere.
bool contains_rdf_xml_mime(ByteSpan bytes);

// The XMP packet of the primary image, or nothing when it has none.
Result<std::optional<Bytes>> read_heif_xmp(ByteSpan file);

// The data of the `Exif` item that describes the primary image (a 4-byte offset of the TIFF
// header, then the EXIF data), or nothing when it has none. Located like the XMP packet.
Result<std::optional<Bytes>> read_heif_exif_item(ByteSpan file);

}  // namespace tosvik
