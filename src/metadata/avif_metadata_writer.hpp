#pragma once
// Adding an ICC profile and an XMP packet to a finished AVIF file by rebuilding its `meta` box.
// Only the plain layout of the AVIF encoder is accepted (version-0 item boxes, 4-byte offsets
// and lengths, no external data, all item data after `meta`); anything else is refused.
// Both writers take the file over and return it grown; on failure it is released.

#include <cstdint>
#include <optional>

#include "metadata/isobmff.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr std::uint64_t max_avif_metadata_bytes = 16'777'216;
inline constexpr std::uint64_t max_box_payload = 0xFFFF'FFF7;

// The complete box: 32-bit size (payload + 8), type, payload.
Result<Bytes> make_box(BoxType type, ByteSpan payload);

// Appends the profile as a `colr` property of type `prof` associated with the primary item.
// Without a profile the file comes back unchanged.
Result<Bytes> insert_avif_icc_property(Bytes avif, std::optional<ByteSpan> icc_profile);

// Adds the packet as a `mime` item describing the primary item, its data in a new `mdat` at
// the end. Without a packet the file comes back unchanged.
Result<Bytes> insert_avif_xmp_item(Bytes avif, std::optional<ByteSpan> xmp_packet);

}  // namespace tosvik
