/*
 * Reads the box structure of ISO base media files such as HEIF and AVIF without decoding images.
 * parse_boxes splits a byte range into BoxRefs, and every lookup goes down from the top-level
 * `meta` to the tables it needs: `pitm` for the primary item ID, `iprp`/`ipco`/`ipma` for its
 * properties, `iinf`/`infe` for item types, `iref`/`cdsc` for which items describe the primary
 * one, and `iloc`/`idat` for where item bytes lie. From these it derives orientation steps, a
 * pixel-count check, a test for Exif or XMP items and the bytes of the one linked Exif or XMP
 * item. The only state shared between calls is a per-thread counter of integer fields read.
 */
#include "metadata/isobmff.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "metadata/isobmff_items.hpp"
#include "metadata/isobmff_testing.hpp"

namespace tosvik {

namespace {

// Matched exactly against an `infe` content type in xmp_candidate, but searched for as a substring
// in contains_rdf_xml_mime.
constexpr std::string_view rdf_xml_mime = "application/rdf+xml";

// Incremented by every read_be_uint call, including failing ones. Each thread counts only its own
// reads.
thread_local std::uint64_t integer_fields_read = 0;

// The boxes of a payload that begins with `skip` bytes of its own (a full box's version and
// flags, an entry count); a payload shorter than that has no children.
Result<std::vector<BoxRef>> child_boxes(ByteSpan file, const BoxRef& parent, std::uint64_t skip) {
  auto start = checked_add(parent.payload_start, skip);
  if (!start) return fail("ボックス長超過");
  return parse_boxes(file, *start, parent.payload_end);
}

// Only the file's top-level boxes are searched, and a missing `meta` is a failure.
Result<BoxRef> find_top_level_meta(ByteSpan file) { return find_box(file, 0, file.size(), fourcc("meta")); }

Result<MetaBox> read_meta_children(ByteSpan file, const BoxRef& meta) {
  // Skips the version and flags of `meta`, which is a full box.
  auto children = child_boxes(file, meta, 4);
  if (!children) return fail(children.error());
  return MetaBox{meta, std::move(*children)};
}

Result<MetaBox> read_top_level_meta(ByteSpan file) {
  auto meta = find_top_level_meta(file);
  if (!meta) return fail(meta.error());
  return read_meta_children(file, *meta);
}

Result<BoxRef> require_child(std::span<const BoxRef> children, BoxType type) {
  auto found = first_box_of(children, type);
  if (!found) return fail("必要な画像ボックスがありません");
  return *found;
}

// The boxes of `ipco` and its parent `iprp`, found from the `meta` children.
struct PropertyContainer {
  BoxRef iprp;
  std::vector<BoxRef> iprp_children;
  std::vector<BoxRef> properties;
};

// Fails when `iprp` or `ipco` is missing. `ipco` is looked for only among the direct children of
// `iprp`, and its children are the properties that `ipma` indices address, counting from 1.
Result<PropertyContainer> read_property_container(ByteSpan file, std::span<const BoxRef> meta_children) {
  auto iprp = require_child(meta_children, fourcc("iprp"));
  if (!iprp) return fail(iprp.error());
  auto iprp_children = parse_boxes(file, iprp->payload_start, iprp->payload_end);
  if (!iprp_children) return fail(iprp_children.error());
  auto ipco = require_child(*iprp_children, fourcc("ipco"));
  if (!ipco) return fail(ipco.error());
  auto properties = parse_boxes(file, ipco->payload_start, ipco->payload_end);
  if (!properties) return fail(properties.error());
  return PropertyContainer{*iprp, std::move(*iprp_children), std::move(*properties)};
}

// Appends to `indices` the non-zero property indices that one `ipma` box gives `item_id`.
Status read_ipma_associations(ByteSpan ipma, std::uint32_t item_id, std::vector<std::uint16_t>& indices) {
  std::uint64_t cursor = 0;
  auto version_flags = read_be_uint(ipma, cursor, 4);
  if (!version_flags) return fail(version_flags.error());
  auto entry_count = read_be_uint(ipma, cursor, 4);
  if (!entry_count) return fail(entry_count.error());
  if (*entry_count > max_item_entries) return fail("画像項目数が多すぎます");
  // The version is the top byte: version 0 gives 16-bit item IDs, any other version 32-bit ones.
  const std::uint64_t id_width = (*version_flags >> 24) == 0 ? 2 : 4;
  // Flag bit 0 selects 16-bit association entries with a 15-bit index, otherwise 8-bit ones with a
  // 7-bit index. The top bit is masked off, so the byte 0x83 gives property 3.
  const bool wide_indices = (*version_flags & 1) != 0;
  const std::uint64_t index_width = wide_indices ? 2 : 1;
  const std::uint64_t index_mask = wide_indices ? 0x7FFF : 0x7F;
  for (std::uint64_t entry = 0; entry < *entry_count; ++entry) {
    auto id = read_be_uint(ipma, cursor, id_width);
    if (!id) return fail(id.error());
    auto association_count = read_be_uint(ipma, cursor, 1);
    if (!association_count) return fail(association_count.error());
    for (std::uint64_t i = 0; i < *association_count; ++i) {
      auto index = read_be_uint(ipma, cursor, index_width);
      if (!index) return fail(index.error());
      const std::uint64_t property = *index & index_mask;
      // Entries of other items are still read so that the cursor advances. Index 0 names no
      // property.
      if (*id != item_id || property == 0) continue;
      // More than an `ipco` can hold means repeats; keeping them all would cost memory in
      // proportion to the file, many times over.
      if (indices.size() >= max_item_entries) return fail("画像項目数が多すぎます");
      indices.push_back(static_cast<std::uint16_t>(property));
    }
  }
  return {};
}

bool item_type_is(const ItemInfo& info, BoxType type) {
  // Reads 4 bytes at type_offset without a bounds check, so callers first confirm has_item_type.
  return std::equal(type.begin(), type.end(), info.payload.begin() + static_cast<std::ptrdiff_t>(info.type_offset));
}

ByteSpan after_item_type(const ItemInfo& info) { return info.payload.subspan(info.type_offset + 4); }

// The zero-terminated text at the start of `bytes` and what follows its terminator.
std::optional<std::pair<ByteSpan, ByteSpan>> split_c_string(ByteSpan bytes) {
  // For the bytes "ab\0cd" this gives ("ab", "cd"). Without a zero byte it gives nothing.
  auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (zero == bytes.end()) return std::nullopt;
  auto length = static_cast<std::size_t>(zero - bytes.begin());
  return std::pair{bytes.first(length), bytes.subspan(length + 1)};
}

// The item ID of an `infe` whose item is an XMP packet, nothing for any other item.
Result<std::optional<std::uint32_t>> xmp_candidate(const ItemInfo& info) {
  // In a `mime` item the item type is followed by a zero-terminated name and then a
  // zero-terminated content type. Only an exact content-type match counts.
  if (!has_item_type(info) || !item_type_is(info, fourcc("mime"))) return std::optional<std::uint32_t>{};
  auto name = split_c_string(after_item_type(info));
  if (!name) return fail("infe nameが不正です");
  auto content_type = split_c_string(name->second);
  if (!content_type) return fail("infe typeが不正です");
  ByteSpan type = content_type->first;
  if (!std::equal(type.begin(), type.end(), rdf_xml_mime.begin(), rdf_xml_mime.end()))
    return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{item_id_of(info)};
}

// Never fails. It returns a Result only to match CandidateTest.
Result<std::optional<std::uint32_t>> exif_candidate(const ItemInfo& info) {
  if (!has_item_type(info) || !item_type_is(info, fourcc("Exif"))) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{item_id_of(info)};
}

using CandidateTest = Result<std::optional<std::uint32_t>> (*)(const ItemInfo&);

// The messages of reading one kind of metadata item.
struct MetadataItemMessages {
  std::string_view no_link;
  std::string_view several;
  std::string_view no_location;
  std::string_view unsupported_layout;
  std::string_view position_overflow;
  std::string_view too_large;
  std::string_view length_overflow;
  std::string_view cut_off;
  std::string_view not_found;
};

// The fields are initialised by position, so these strings follow the field order of
// MetadataItemMessages.
constexpr MetadataItemMessages xmp_messages{"XMPの画像関連付けがありません",
                                            "複数のXMPパケットには未対応です",
                                            "XMPデータ位置がありません",
                                            "未対応のXMPデータ配置です",
                                            "XMP位置超過",
                                            "XMPが大きすぎます",
                                            "XMP長超過",
                                            "XMPが途切れています",
                                            "XMPデータが見つかりません"};
constexpr MetadataItemMessages exif_messages{"Exifの画像関連付けがありません",
                                             "複数のExifパケットには未対応です",
                                             "Exifデータ位置がありません",
                                             "未対応のExifデータ配置です",
                                             "Exif位置超過",
                                             "Exifが大きすぎます",
                                             "Exif長超過",
                                             "Exifが途切れています",
                                             "Exifデータが見つかりません"};

Unexpected fail_with(std::string_view message) { return fail(std::string(message)); }

// The sorted item IDs that `cdsc` references in the first `iref` link from a candidate to the
// primary item.
Result<std::set<std::uint32_t>> items_describing(ByteSpan file, std::span<const BoxRef> meta_children,
                                                 std::uint32_t primary_id, const std::set<std::uint32_t>& candidates,
                                                 const MetadataItemMessages& messages) {
  // Returns a set, so a link repeated in the file counts once. A missing `iref` fails with the
  // kind's no_link message.
  auto iref = first_box_of(meta_children, fourcc("iref"));
  if (!iref) return fail_with(messages.no_link);
  // The `iref` version byte chooses 16-bit IDs for version 0 and 32-bit IDs otherwise. An
  // unreadable byte falls to 32-bit IDs.
  const std::uint64_t id_width = load_u8(file, iref->payload_start).value_or(1) == 0 ? 2 : 4;
  auto references = child_boxes(file, *iref, 4);
  if (!references) return fail(references.error());
  std::set<std::uint32_t> linked;
  for (const BoxRef& reference : *references) {
    if (reference.box_type != fourcc("cdsc")) continue;
    ByteSpan payload = box_payload(file, reference);
    std::uint64_t cursor = 0;
    auto from = read_be_uint(payload, cursor, id_width);
    if (!from) return fail(from.error());
    auto count = read_be_uint(payload, cursor, 2);
    if (!count) return fail(count.error());
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto to = read_be_uint(payload, cursor, id_width);
      if (!to) return fail(to.error());
      // Only references from a candidate to the primary ID are kept. For example, from 5 to {1, 7}
      // with primary 1 and candidate 5 adds 5.
      if (*to == primary_id && candidates.contains(static_cast<std::uint32_t>(*from)))
        linked.insert(static_cast<std::uint32_t>(*from));
    }
  }
  return linked;
}

Result<ItemLocationHeader> read_item_location_header(ByteSpan iloc, std::uint64_t& cursor) {
  ItemLocationHeader header;
  auto version_flags = read_be_uint(iloc, cursor, 4);
  if (!version_flags) return fail(version_flags.error());
  header.version = *version_flags >> 24;
  // Only versions 0 to 2 are read.
  if (header.version >= 3) return fail("未対応のiloc versionです");
  auto sizes = read_be_uint(iloc, cursor, 1);
  if (!sizes) return fail(sizes.error());
  // Each size is a nibble counted in bytes, so 0x44 gives 4-byte offsets and 4-byte lengths. A
  // size of 0 makes read_be_uint read nothing and yield 0.
  header.offset_size = *sizes >> 4;
  header.length_size = *sizes & 0x0F;
  auto more_sizes = read_be_uint(iloc, cursor, 1);
  if (!more_sizes) return fail(more_sizes.error());
  header.base_offset_size = *more_sizes >> 4;
  // Only versions 1 and 2 carry an extent index size. In version 0 the low nibble is ignored.
  header.index_size = header.version == 0 ? 0 : (*more_sizes & 0x0F);
  // The item count is 32-bit in version 2 and 16-bit otherwise.
  auto item_count = read_be_uint(iloc, cursor, header.version == 2 ? 4 : 2);
  if (!item_count) return fail(item_count.error());
  if (*item_count > max_item_entries) return fail("画像項目数が多すぎます");
  header.item_count = *item_count;
  return header;
}

// Passes over the extents of an item that is not wanted. The first is read field by field, so
// that it fails as reading would; every later one has the same field sizes, so the rest are
// passed over at once: reading them one by one could cost billions of steps when all sizes are
// zero.
Status skip_extents(ByteSpan iloc, std::uint64_t& cursor, const ItemLocationHeader& header,
                    std::uint64_t extent_count) {
  if (extent_count == 0) return {};
  // Reads the index, offset and length of the first extent. A zero width consumes no bytes.
  for (std::uint64_t width : {header.index_size, header.offset_size, header.length_size}) {
    auto field = read_be_uint(iloc, cursor, width);
    if (!field) return fail(field.error());
  }
  // The extent count is at most 16 bits and each size at most 15, so the product cannot overflow.
  // For 10 extents of sizes 0, 4 and 4, the first reads 8 bytes and 72 more are skipped.
  // read_be_uint keeps cursor within the size, so the subtraction below cannot wrap.
  const std::uint64_t rest = (extent_count - 1) * (header.index_size + header.offset_size + header.length_size);
  if (rest > iloc.size() - cursor) return fail("数値が途切れています");
  cursor += rest;
  return {};
}

// Appends one extent of the wanted item to `data`, after checking where it lies.
Status append_item_extent(ByteSpan file, std::uint64_t base, std::uint64_t offset, std::uint64_t length, Bytes& data,
                          const MetadataItemMessages& messages) {
  auto position = checked_add(base, offset);
  if (!position) return fail_with(messages.position_overflow);
  // Comparing against the remaining budget avoids adding, and data.size() never exceeds
  // max_heif_item_bytes because every append passes this check.
  if (length > max_heif_item_bytes - data.size()) return fail_with(messages.too_large);
  auto end = checked_add(*position, length);
  if (!end) return fail_with(messages.length_overflow);
  if (*end > file.size()) return fail_with(messages.cut_off);
  append_bytes(data, file.subspan(*position, length));
  return {};
}

// The entry of item `item_id`, with the cursor left at its extents; every item before it is
// read and passed over. Nothing when the `iloc` has no entry for it.
Result<std::optional<ItemLocation>> find_item_location(ByteSpan iloc, const ItemLocationHeader& header,
                                                       std::uint32_t item_id, std::uint64_t& cursor) {
  // Item IDs are 32-bit only in version 2.
  const std::uint64_t id_width = header.version == 2 ? 4 : 2;
  for (std::uint64_t item = 0; item < header.item_count; ++item) {
    auto id = read_be_uint(iloc, cursor, id_width);
    if (!id) return fail(id.error());
    ItemLocation location;
    if (header.version != 0) {
      auto method_field = read_be_uint(iloc, cursor, 2);
      if (!method_field) return fail(method_field.error());
      // The construction method is the low 4 bits of a 16-bit field that versions 1 and 2 carry.
      location.construction_method = *method_field & 0x0F;
    }
    auto data_reference = read_be_uint(iloc, cursor, 2);
    if (!data_reference) return fail(data_reference.error());
    location.data_reference = *data_reference;
    auto base_offset = read_be_uint(iloc, cursor, header.base_offset_size);
    if (!base_offset) return fail(base_offset.error());
    location.base_offset = *base_offset;
    auto extent_count = read_be_uint(iloc, cursor, 2);
    if (!extent_count) return fail(extent_count.error());
    location.extent_count = *extent_count;
    // Returns before the extents are skipped, leaving the cursor on the item's first extent.
    if (*id == item_id) return std::optional<ItemLocation>{location};
    auto skipped = skip_extents(iloc, cursor, header, *extent_count);
    if (!skipped) return fail(skipped.error());
  }
  return std::optional<ItemLocation>{};
}

// The bytes of item `item_id` as the first `iloc` places them; every other item is read and
// passed over.
Result<Bytes> read_item_data(ByteSpan file, std::span<const BoxRef> meta_children, std::uint32_t item_id,
                             const MetadataItemMessages& messages) {
  auto iloc_box = first_box_of(meta_children, fourcc("iloc"));
  if (!iloc_box) return fail_with(messages.no_location);
  // Only the first `iloc` among the `meta` children is consulted.
  ByteSpan iloc = box_payload(file, *iloc_box);
  auto located = locate_item(iloc, item_id);
  if (!located) return fail(located.error());
  if (!*located) return fail_with(messages.not_found);
  auto& [header, item, cursor] = **located;
  Bytes data;
  // With zero extents this loop never runs, and the item yields empty data without the layout
  // checks.
  for (std::uint64_t extent = 0; extent < item.extent_count; ++extent) {
    auto read = read_item_extent(iloc, header, cursor);
    if (!read) return fail(read.error());
    // A length size of 0, a construction method other than file offset (0) or `idat` offset (1),
    // and any non-zero data reference are refused.
    if (header.length_size == 0 || item.construction_method >= 2 || item.data_reference != 0)
      return fail_with(messages.unsupported_layout);
    std::uint64_t base = 0;
    if (item.construction_method == 1) {
      auto idat = first_box_of(meta_children, fourcc("idat"));
      if (!idat) return fail("idatがありません");
      // With method 1, offsets count from the payload of the first `idat` in `meta`.
      base = idat->payload_start;
    }
    auto extent_base = checked_add(base, item.base_offset);
    if (!extent_base) return fail_with(messages.position_overflow);
    auto appended = append_item_extent(file, *extent_base, read->offset, read->length, data, messages);
    if (!appended) return fail(appended.error());
  }
  return data;
}

// The data of the one item accepted by `is_candidate` that describes the primary item through
// `cdsc`; nothing when there is none.
Result<std::optional<Bytes>> read_primary_metadata_item(ByteSpan file, CandidateTest is_candidate,
                                                        const MetadataItemMessages& messages) {
  auto meta = read_primary_item_meta(file);
  if (!meta) return fail(meta.error());
  // When there is no `iinf` the result is nothing rather than a failure.
  auto entries = item_info_entries(file, meta->layout.children);
  if (!entries) return fail(entries.error());
  if (!*entries) return std::optional<Bytes>{};
  std::set<std::uint32_t> candidates;
  for (const BoxRef& entry : **entries) {
    auto info = readable_item_info(file, entry);
    // `infe` boxes of other versions, and any box that is not an `infe`, are skipped without
    // failing.
    if (!info) continue;
    auto candidate = is_candidate(*info);
    if (!candidate) return fail(candidate.error());
    if (*candidate) candidates.insert(**candidate);
  }
  if (candidates.empty()) return std::optional<Bytes>{};
  auto linked = items_describing(file, meta->layout.children, meta->primary_id, candidates, messages);
  if (!linked) return fail(linked.error());
  if (linked->empty()) return std::optional<Bytes>{};
  // Two candidates linked to the primary item is a failure, not a choice between them.
  if (linked->size() > 1) return fail_with(messages.several);
  auto data = read_item_data(file, meta->layout.children, *linked->begin(), messages);
  if (!data) return fail(data.error());
  return std::optional<Bytes>{std::move(*data)};
}

Result<OrientationOp> orientation_of(ByteSpan file, const BoxRef& property) {
  ByteSpan payload = box_payload(file, property);
  // The property's payload must be exactly one byte.
  if (payload.size() != 1) return fail("AVIFの回転・反転情報が不正です");
  const std::uint8_t value = payload[0];
  if (property.box_type == fourcc("irot")) {
    // The box counts anti-clockwise quarter turns, the steps clockwise ones.
    static constexpr OrientationOp by_turns[] = {OrientationOp::none, OrientationOp::rotate_cw_270,
                                                 OrientationOp::rotate_180, OrientationOp::rotate_cw_90};
    // Any value above 3 fails, because it has bits set beyond the two that count the turns.
    if (value > 3) return fail("AVIFの回転・反転値が不正です");
    return by_turns[value];
  }
  // For `imir`, only the values 0 and 1 are accepted.
  if (value == 0) return OrientationOp::flip_top_bottom;
  if (value == 1) return OrientationOp::flip_left_right;
  return fail("AVIFの回転・反転値が不正です");
}

Status check_image_extent(ByteSpan file, const BoxRef& ispe) {
  auto extent = read_image_extent(file, ispe);
  if (!extent) return fail(extent.error());
  // Both values fit in 32 bits, so their product cannot overflow 64 bits.
  const std::uint64_t width = extent->width, height = extent->height;
  if (width == 0 || height == 0 || width * height > max_heif_pixels)
    return fail("画像の展開サイズが上限（512MiB）を超えています");
  return {};
}

}  // namespace

// The primary item's tables, which the coded-image reader shares.

std::optional<BoxRef> first_box_of(std::span<const BoxRef> boxes, BoxType type) {
  // A linear scan that returns the first box of the type.
  auto found = std::find_if(boxes.begin(), boxes.end(), [&](const BoxRef& b) { return b.box_type == type; });
  if (found == boxes.end()) return std::nullopt;
  return *found;
}

Result<PrimaryItemMeta> read_primary_item_meta(ByteSpan file) {
  auto meta = find_top_level_meta(file);
  if (!meta) return fail(meta.error());
  // The `pitm` lookup parses the `meta` children a second time.
  auto primary_id = read_primary_item_id(file, meta->payload_start, meta->payload_end);
  if (!primary_id) return fail(primary_id.error());
  auto layout = read_meta_children(file, *meta);
  if (!layout) return fail(layout.error());
  return PrimaryItemMeta{*primary_id, std::move(*layout)};
}

std::optional<ItemInfo> readable_item_info(ByteSpan file, const BoxRef& entry) {
  if (entry.box_type != fourcc("infe")) return std::nullopt;
  ByteSpan payload = box_payload(file, entry);
  // Only versions 2 and 3 are read, and others yield nothing.
  if (payload.empty() || (payload[0] != 2 && payload[0] != 3)) return std::nullopt;
  const bool version2 = payload[0] == 2;
  // Version 2 has version and flags (4), a 16-bit ID (2) and a protection index (2), so the item
  // type is at 8. Version 3 has a 32-bit ID, so it is at 10.
  return ItemInfo{payload, version2 ? 8u : 10u, version2 ? 2u : 4u};
}

bool has_item_type(const ItemInfo& info) { return info.payload.size() >= info.type_offset + 4; }

std::uint32_t item_id_of(const ItemInfo& info) {
  // Skips the version and flags. A truncated ID yields 0.
  std::uint64_t cursor = 4;
  return static_cast<std::uint32_t>(read_be_uint(info.payload, cursor, info.id_width).value_or(0));
}

Result<std::optional<std::vector<BoxRef>>> item_info_entries(ByteSpan file, std::span<const BoxRef> meta_children) {
  auto iinf = first_box_of(meta_children, fourcc("iinf"));
  // No `iinf` is not a failure and yields an empty optional.
  if (!iinf) return std::optional<std::vector<BoxRef>>{};
  auto version = load_u8(file, iinf->payload_start);
  if (!version) return fail("iinfが途切れています");
  // After version and flags, the entry count is 16-bit in version 0 (4 + 2 = 6) and 32-bit
  // otherwise (4 + 4 = 8).
  auto entries = child_boxes(file, *iinf, *version == 0 ? 6 : 8);
  if (!entries) return fail(entries.error());
  return std::optional<std::vector<BoxRef>>{std::move(*entries)};
}

Result<std::optional<LocatedItem>> locate_item(ByteSpan iloc, std::uint32_t item_id) {
  // The cursor in the returned item points at its first extent, and read_item_extent then consumes
  // one extent per call.
  LocatedItem found;
  auto header = read_item_location_header(iloc, found.cursor);
  if (!header) return fail(header.error());
  found.header = *header;
  auto location = find_item_location(iloc, found.header, item_id, found.cursor);
  if (!location) return fail(location.error());
  if (!*location) return std::optional<LocatedItem>{};
  found.location = **location;
  return std::optional<LocatedItem>{found};
}

Result<ItemExtent> read_item_extent(ByteSpan iloc, const ItemLocationHeader& header, std::uint64_t& cursor) {
  // The extent index is read only to advance the cursor.
  auto extent_index = read_be_uint(iloc, cursor, header.index_size);
  if (!extent_index) return fail(extent_index.error());
  auto offset = read_be_uint(iloc, cursor, header.offset_size);
  if (!offset) return fail(offset.error());
  auto length = read_be_uint(iloc, cursor, header.length_size);
  if (!length) return fail(length.error());
  return ItemExtent{*offset, *length};
}

Result<ImageExtent> read_image_extent(ByteSpan file, const BoxRef& ispe) {
  ByteSpan payload = box_payload(file, ispe);
  if (payload.size() < 12) return fail("数値が途切れています");
  // After the 4 bytes of version and flags come a 32-bit big-endian width and then height.
  return ImageExtent{*load_u32be(payload, 4), *load_u32be(payload, 8)};
}

Result<std::vector<BoxRef>> properties_of_primary_item(ByteSpan file, const PrimaryItemMeta& meta) {
  auto container = read_property_container(file, meta.layout.children);
  if (!container) return fail(container.error());
  std::vector<std::uint16_t> indices;
  // Every `ipma` in `iprp` is read, and the indices are appended in file order.
  for (const BoxRef& box : container->iprp_children) {
    if (box.box_type != fourcc("ipma")) continue;
    auto read = read_ipma_associations(box_payload(file, box), meta.primary_id, indices);
    if (!read) return fail(read.error());
  }
  return resolve_property_indices(container->properties, indices);
}

ByteSpan box_payload(ByteSpan file, const BoxRef& box) {
  // A box lying outside `file` gives an empty span.
  return slice(file, box.payload_start, box.payload_end - box.payload_start).value_or(ByteSpan{});
}

Result<std::vector<BoxRef>> parse_boxes(ByteSpan file, std::uint64_t range_start, std::uint64_t range_end) {
  std::vector<BoxRef> boxes;
  std::uint64_t cursor = range_start;
  while (cursor < range_end) {
    if (boxes.size() >= max_boxes_per_range) return fail("コンテナのボックス数が多すぎます");
    auto header_end = checked_add(cursor, 8);
    if (!header_end) return fail("ボックス長超過");
    if (*header_end > file.size()) return fail("ボックスが途切れています");
    const std::uint32_t size = *load_u32be(file, cursor);
    BoxRef box;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(cursor) + 4, 4, box.box_type.begin());
    std::uint64_t length = size;
    std::uint64_t header = 8;
    // A size of 0 makes the box run to the end of the range.
    if (size == 0) {
      length = range_end - cursor;
    } else if (size == 1) {
      auto large_header_end = checked_add(cursor, 16);
      if (!large_header_end || *large_header_end > file.size()) return fail("ボックス長が不正です");
      length = *load_u64be(file, cursor + 8);
      header = 16;
    }
    auto end = checked_add(cursor, length);
    if (!end) return fail("ボックス長超過");
    // Requiring at least a full header means the cursor always moves forward, so the loop ends. A
    // box may not run past range_end.
    if (length < header || *end > range_end) return fail("ボックス長が不正です");
    box.start = cursor;
    box.end = *end;
    box.payload_start = cursor + header;
    box.payload_end = *end;
    boxes.push_back(box);
    cursor = *end;
  }
  return boxes;
}

Result<BoxRef> find_box(ByteSpan file, std::uint64_t range_start, std::uint64_t range_end, BoxType type) {
  auto boxes = parse_boxes(file, range_start, range_end);
  if (!boxes) return fail(boxes.error());
  return require_child(*boxes, type);
}

std::uint64_t integer_fields_read_on_this_thread() { return integer_fields_read; }

Result<std::uint64_t> read_be_uint(ByteSpan bytes, std::uint64_t& cursor, std::uint64_t width) {
  // Counted before any check, so failing reads count too.
  ++integer_fields_read;
  if (width > 8) return fail("数値サイズが不正です");
  auto end = checked_add(cursor, width);
  if (!end) return fail("数値長超過");
  if (*end > bytes.size()) return fail("数値が途切れています");
  std::uint64_t value = 0;
  // Big-endian: the bytes 01 02 with width 2 give 258. A width of 0 gives 0 and leaves the cursor
  // in place.
  for (std::uint64_t i = cursor; i < *end; ++i) value = (value << 8) | bytes[i];
  cursor = *end;
  return value;
}

Result<std::uint32_t> read_primary_item_id(ByteSpan file, std::uint64_t meta_payload_start,
                                           std::uint64_t meta_payload_end) {
  auto children_start = checked_add(meta_payload_start, 4);
  if (!children_start) return fail("ボックス長超過");
  auto pitm = find_box(file, *children_start, meta_payload_end, fourcc("pitm"));
  if (!pitm) return fail(pitm.error());
  ByteSpan payload = box_payload(file, *pitm);
  if (payload.empty()) return fail("数値が途切れています");
  std::uint64_t cursor = 4;
  // `pitm` version 0 holds a 16-bit ID and later versions a 32-bit one. The cursor starts past
  // version and flags.
  auto id = read_be_uint(payload, cursor, payload[0] == 0 ? 2 : 4);
  if (!id) return fail(id.error());
  return static_cast<std::uint32_t>(*id);
}

Result<std::vector<BoxRef>> primary_item_properties(ByteSpan file) {
  auto meta = read_primary_item_meta(file);
  if (!meta) return fail(meta.error());
  return properties_of_primary_item(file, *meta);
}

Result<std::vector<BoxRef>> resolve_property_indices(std::span<const BoxRef> properties,
                                                     std::span<const std::uint16_t> indices) {
  std::vector<BoxRef> resolved;
  resolved.reserve(indices.size());
  for (std::uint16_t index : indices) {
    // Indices count from 1: index 2 among 3 properties gives properties[1].
    if (index == 0 || index > properties.size()) return fail("画像プロパティ参照が不正です");
    resolved.push_back(properties[index - 1]);
  }
  return resolved;
}

Result<std::vector<OrientationOp>> read_heif_orientation_ops(ByteSpan file) {
  auto properties = primary_item_properties(file);
  if (!properties) return fail(properties.error());
  std::vector<OrientationOp> ops;
  // Steps come out in the order the primary item's associations list them. Properties other than
  // `irot` and `imir` are passed over.
  for (const BoxRef& property : *properties) {
    if (property.box_type != fourcc("irot") && property.box_type != fourcc("imir")) continue;
    auto op = orientation_of(file, property);
    if (!op) return fail(op.error());
    ops.push_back(*op);
  }
  return ops;
}

Status check_heif_pixel_limit(ByteSpan file) {
  auto layout = read_top_level_meta(file);
  if (!layout) return fail(layout.error());
  auto container = read_property_container(file, layout->children);
  if (!container) return fail(container.error());
  bool found_extent = false;
  // Checks every `ispe` in `ipco`, not only those of the primary item, and fails when there is
  // none.
  for (const BoxRef& property : container->properties) {
    if (property.box_type != fourcc("ispe")) continue;
    found_extent = true;
    auto checked = check_image_extent(file, property);
    if (!checked) return checked;
  }
  if (!found_extent) return fail("画像寸法が見つかりません");
  return {};
}

Result<bool> heif_has_metadata_item(ByteSpan file, bool want_xmp) {
  auto layout = read_top_level_meta(file);
  if (!layout) return fail(layout.error());
  auto entries = item_info_entries(file, layout->children);
  if (!entries) return fail(entries.error());
  if (!*entries) return false;
  for (const BoxRef& entry : **entries) {
    auto info = readable_item_info(file, entry);
    if (!info) continue;
    // Unlike the candidate tests, an `infe` that is too short for an item type fails here.
    if (!has_item_type(*info)) return fail("infeが途切れています");
    // XMP is recognised by the MIME string appearing anywhere after the item type. No `cdsc` link
    // to the primary item is required.
    if (want_xmp && item_type_is(*info, fourcc("mime")) && contains_rdf_xml_mime(after_item_type(*info))) return true;
    if (!want_xmp && item_type_is(*info, fourcc("Exif"))) return true;
  }
  return false;
}

bool contains_rdf_xml_mime(ByteSpan bytes) {
  return std::search(bytes.begin(), bytes.end(), rdf_xml_mime.begin(), rdf_xml_mime.end()) != bytes.end();
}

Result<std::optional<Bytes>> read_heif_xmp(ByteSpan file) {
  // Yields nothing when no XMP item describes the primary item.
  return read_primary_metadata_item(file, xmp_candidate, xmp_messages);
}

Result<std::optional<Bytes>> read_heif_exif_item(ByteSpan file) {
  // Yields nothing when no Exif item describes the primary item.
  return read_primary_metadata_item(file, exif_candidate, exif_messages);
}

}  // namespace tosvik
