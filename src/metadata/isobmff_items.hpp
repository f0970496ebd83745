#pragma once
// The primary item's tables inside the box reader: its `meta`, its properties, the `infe`
// entries and the `iloc` entries. Shared by the reader's own files, not by its callers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "metadata/isobmff.hpp"

namespace tosvik {

struct MetaBox {
  BoxRef meta;
  std::vector<BoxRef> children;
};

struct PrimaryItemMeta {
  std::uint32_t primary_id;
  MetaBox layout;
};

// One `infe` entry of `iinf` of a version this reader understands (2 or 3).
struct ItemInfo {
  ByteSpan payload;
  std::uint64_t type_offset = 0;  // offset of the 4-byte item type in the payload
  std::uint64_t id_width = 0;
};

// The fields of the first `iloc` that lead up to its items.
struct ItemLocationHeader {
  std::uint64_t version = 0;
  std::uint64_t offset_size = 0;
  std::uint64_t length_size = 0;
  std::uint64_t base_offset_size = 0;
  std::uint64_t index_size = 0;
  std::uint64_t item_count = 0;
};

// The fields of one item's entry in the `iloc` that lead up to its extents.
struct ItemLocation {
  std::uint64_t construction_method = 0;
  std::uint64_t data_reference = 0;
  std::uint64_t base_offset = 0;
  std::uint64_t extent_count = 0;
};

// Item `item_id`'s entry in an `iloc`, with the cursor left at its extents.
struct LocatedItem {
  ItemLocationHeader header;
  ItemLocation location;
  std::uint64_t cursor = 0;
};

// The offset and length of one extent, read at the cursor.
struct ItemExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct ImageExtent {
  std::uint32_t width;
  std::uint32_t height;
};

std::optional<BoxRef> first_box_of(std::span<const BoxRef> boxes, BoxType type);

// The primary item is read before the children, so a file broken in both reports the former.
Result<PrimaryItemMeta> read_primary_item_meta(ByteSpan file);

// The property boxes associated with the primary item of `meta`, in association order.
Result<std::vector<BoxRef>> properties_of_primary_item(ByteSpan file, const PrimaryItemMeta& meta);

std::optional<ItemInfo> readable_item_info(ByteSpan file, const BoxRef& entry);
bool has_item_type(const ItemInfo& info);
std::uint32_t item_id_of(const ItemInfo& info);

// The `infe` boxes of the first `iinf` among the `meta` children; nothing without an `iinf`.
Result<std::optional<std::vector<BoxRef>>> item_info_entries(ByteSpan file, std::span<const BoxRef> meta_children);

// Nothing when the `iloc` has no entry for the item.
Result<std::optional<LocatedItem>> locate_item(ByteSpan iloc, std::uint32_t item_id);

Result<ItemExtent> read_item_extent(ByteSpan iloc, const ItemLocationHeader& header, std::uint64_t& cursor);

// The size an `ispe` declares.
Result<ImageExtent> read_image_extent(ByteSpan file, const BoxRef& ispe);

}  // namespace tosvik
