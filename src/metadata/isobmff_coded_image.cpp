/*
 * Reads the primary item of an AVIF or HEIC/HEIF file as one coded picture. The path runs through
 * read_primary_item_meta for the primary ID and the `meta` children, item_type_of for the item's
 * `infe` type, properties_of_primary_item with its first `ispe` for the declared size, and
 * first_item_extent for the bytes of the first `iloc` extent. Errors from the shared item readers
 * are passed on. Every case where the item is of another kind, or is stored somewhere other than
 * this file, gives nothing. The returned data borrows `file`.
 */
#include "metadata/isobmff_coded_image.hpp"

#include <algorithm>

#include "metadata/isobmff_items.hpp"

namespace tosvik {
namespace {

// The file bytes of the first extent of item `item_id` when the `iloc` places it in this file,
// at offsets counted from the start of the file; nothing otherwise.
Result<std::optional<ByteSpan>> first_item_extent(ByteSpan file, std::span<const BoxRef> meta_children,
                                                  std::uint32_t item_id) {
  // Without an `iloc` the item cannot be located, and that counts as no coded image rather than an
  // error.
  auto iloc_box = first_box_of(meta_children, fourcc("iloc"));
  if (!iloc_box) return std::optional<ByteSpan>{};
  ByteSpan iloc = box_payload(file, *iloc_box);
  auto located = locate_item(iloc, item_id);
  if (!located) return fail(located.error());
  if (!*located) return std::optional<ByteSpan>{};
  auto& [header, item, cursor] = **located;
  // Only items stored at file offsets (construction method 0), in this same file (data reference
  // 0), with at least one extent and a stored extent length are accepted. Anything else gives
  // nothing.
  if (item.extent_count == 0 || item.construction_method != 0 || item.data_reference != 0 || header.length_size == 0) {
    return std::optional<ByteSpan>{};
  }
  auto extent = read_item_extent(iloc, header, cursor);
  if (!extent) return fail(extent.error());
  // The item's base offset and the extent offset are added. For example, base 1000 plus offset 24
  // with length 500 gives bytes 1024 to 1523. A sum that overflows, or a slice past the file's
  // end, gives nothing instead of an error.
  auto position = checked_add(item.base_offset, extent->offset);
  if (!position) return std::optional<ByteSpan>{};
  auto bytes = slice(file, *position, extent->length);
  if (!bytes) return std::optional<ByteSpan>{};
  return std::optional<ByteSpan>{*bytes};
}

// The item type of item `item_id` from its `infe`; nothing when no readable entry names it.
Result<std::optional<BoxType>> item_type_of(ByteSpan file, std::span<const BoxRef> meta_children,
                                            std::uint32_t item_id) {
  // Without an `iinf` there is no type to compare, so the item gives nothing.
  auto entries = item_info_entries(file, meta_children);
  if (!entries) return fail(entries.error());
  if (!*entries) return std::optional<BoxType>{};
  for (const BoxRef& entry : **entries) {
    auto info = readable_item_info(file, entry);
    // Entries that cannot be read, that carry no item type, or that name another item are skipped.
    // The first matching entry wins.
    if (!info || !has_item_type(*info) || item_id_of(*info) != item_id) continue;
    BoxType type{};
    // type_offset comes from readable_item_info, so these 4 bytes lie inside the entry's payload.
    std::copy_n(info->payload.begin() + static_cast<std::ptrdiff_t>(info->type_offset), 4, type.begin());
    return std::optional<BoxType>{type};
  }
  return std::optional<BoxType>{};
}

}  // namespace

// The item type is checked before any property is read, so a primary item of another type costs no
// property walk. Only the first `ispe` in association order gives the declared size.
Result<std::optional<CodedImageItem>> read_primary_coded_image(ByteSpan file, BoxType item_type) {
  auto meta = read_primary_item_meta(file);
  if (!meta) return fail(meta.error());
  auto type = item_type_of(file, meta->layout.children, meta->primary_id);
  if (!type) return fail(type.error());
  if (*type != item_type) return std::optional<CodedImageItem>{};
  auto properties = properties_of_primary_item(file, *meta);
  if (!properties) return fail(properties.error());
  auto ispe = std::find_if(properties->begin(), properties->end(),
                           [](const BoxRef& property) { return property.box_type == fourcc("ispe"); });
  if (ispe == properties->end()) return std::optional<CodedImageItem>{};
  auto extent = read_image_extent(file, *ispe);
  if (!extent) return fail(extent.error());
  auto data = first_item_extent(file, meta->layout.children, meta->primary_id);
  if (!data) return fail(data.error());
  if (!*data) return std::optional<CodedImageItem>{};
  return std::optional<CodedImageItem>{CodedImageItem{extent->width, extent->height, **data}};
}

}  // namespace tosvik
