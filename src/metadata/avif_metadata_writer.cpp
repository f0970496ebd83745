/*
 * Rebuilds an AVIF file's meta box to add either a colr property holding an ICC profile or an XMP
 * item whose data goes into a new mdat after the file's end. Each writer reads meta's primary item
 * and children, builds the grown child boxes first, and works out from their sizes how far every
 * byte after meta moves. It then rewrites iloc's extent offsets by that shift and splices the new
 * meta in place of the old. Rewritten boxes always get 8-byte headers, so any longer header they
 * had is taken off the shift. Layouts the arithmetic cannot follow fail with a message instead of
 * producing a file.
 */
#include "metadata/avif_metadata_writer.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tosvik {

namespace {

// Shared by every failure where a count, ID, offset or size would not fit the field it is written
// into.
constexpr std::string_view integer_conversion_error = "out of range integral type conversion attempted";
// An ipma association count is one byte, so it must be at most 254 for the primary item's entry to
// take one more and still fit.
constexpr std::uint64_t max_association_count = 254;
// The new property's 1-based index is the old count plus one, and an association byte with ipma
// flags 0 holds the index in its low 7 bits; 126 properties give index 127, the largest.
constexpr std::uint64_t max_properties_before_insertion = 126;
// Size of the entry grown_item_locations inserts: 2-byte ID, data reference and extent count, then
// 4-byte offset and length, 2+2+2+4+4 = 14.
constexpr std::uint64_t iloc_entry_length = 14;
// The six bytes every accepted iloc payload must start with; the 2-byte item count follows at
// payload offset 6, where grown_item_locations rewrites it.
constexpr std::array<std::uint8_t, 6> plain_iloc_header = {0, 0, 0, 0, 0x44, 0};

// The whole box, header included; an empty span when its bounds fall outside the file.
ByteSpan bytes_of(ByteSpan file, const BoxRef& box) {
  return slice(file, box.start, box.end - box.start).value_or(ByteSpan{});
}

std::uint64_t box_length(const BoxRef& box) { return box.end - box.start; }

// Bytes by which a box's header is longer than the 8 bytes that make_box writes.
std::uint64_t header_excess(const BoxRef& box) { return box.payload_start - box.start - 8; }

// Returns a pointer into `boxes` itself, so callers can later pick out that very element by
// address; null when no box has the type.
const BoxRef* first_of(std::span<const BoxRef> boxes, BoxType type) {
  auto found = std::find_if(boxes.begin(), boxes.end(), [&](const BoxRef& b) { return b.box_type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

// A box of size 0 runs to the end of its list: a box appended after it would be read as part of
// it, so no list ending in one can be added to.
constexpr std::string_view open_ended_list_error = "末尾まで続くボックスの後には追加できません";

// True when the last box's 32-bit size field reads 0; an empty list is never open-ended.
bool ends_open(ByteSpan file, std::span<const BoxRef> boxes) {
  return !boxes.empty() && load_u32be(file, boxes.back().start) == std::optional<std::uint32_t>{0};
}

// Fails when the boxes between start and end cannot be parsed, or when a box appended after the
// last one would be swallowed by it.
Status check_appendable(ByteSpan file, std::uint64_t start, std::uint64_t end) {
  auto boxes = parse_boxes(file, start, end);
  if (!boxes) return fail(boxes.error());
  if (ends_open(file, *boxes)) return fail(std::string(open_ended_list_error));
  return {};
}

// The first four payload bytes, version and flags, must all be zero; a payload shorter than four
// bytes fails.
bool is_version0_flags0(ByteSpan payload) { return payload.size() >= 4 && *load_u32be(payload, 0) == 0; }

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// What a writer's `meta` rests on: the box itself, its primary item and its children.
struct MetaParts {
  BoxRef meta;
  std::uint32_t primary_id = 0;
  std::vector<BoxRef> children;
};

// Children are parsed from payload_start + 4 because meta's payload opens with four bytes of
// version and flags; fails when meta, its primary item ID or its children cannot be read.
Result<MetaParts> read_meta_parts(ByteSpan file) {
  auto meta = find_box(file, 0, file.size(), fourcc("meta"));
  if (!meta) return fail(meta.error());
  auto primary_id = read_primary_item_id(file, meta->payload_start, meta->payload_end);
  if (!primary_id) return fail(primary_id.error());
  auto children = parse_boxes(file, meta->payload_start + 4, meta->payload_end);
  if (!children) return fail(children.error());
  return MetaParts{*meta, *primary_id, std::move(*children)};
}

// The messages of one writer's `iloc` rewrite.
struct ItemLocationMessages {
  // Each writer passes its own set, so a failure is reported in the wording of the writer it came
  // from.
  std::string_view unsupported_header;
  std::string_view external_data;
  std::string_view offset_inside_meta;
  std::string_view offset_overflow;
};

constexpr ItemLocationMessages icc_iloc_messages{"未対応のAVIFデータ位置です", "外部AVIFデータは非対応です",
                                                 "AVIFデータ位置が不正です", "AVIF位置超過"};
constexpr ItemLocationMessages xmp_iloc_messages{"未対応のilocです", "外部データは非対応です", "iloc位置が不正です",
                                                 "iloc位置超過"};

// value + shift, or nothing when that is not representable.
std::optional<std::uint64_t> offset_by(std::uint64_t value, std::int64_t shift) {
  // For a negative shift the magnitude is taken in unsigned arithmetic, which also covers the most
  // negative int64. E.g. value 100 with shift -30 gives 70, while value 20 with that shift gives
  // nothing.
  if (shift >= 0) return checked_add(value, static_cast<std::uint64_t>(shift));
  const std::uint64_t decrease = 0 - static_cast<std::uint64_t>(shift);
  if (value < decrease) return std::nullopt;
  return value - decrease;
}

// The moved offset must still fit a 4-byte iloc offset field; e.g. 0xFFFF'FFF0 moved by 0x20
// fails.
Result<std::uint32_t> shifted_offset(std::uint64_t offset, std::int64_t shift, const ItemLocationMessages& messages) {
  auto moved = offset_by(offset, shift);
  if (!moved) return fail(std::string(messages.offset_overflow));
  if (*moved > 0xFFFF'FFFF) return fail(std::string(integer_conversion_error));
  return static_cast<std::uint32_t>(*moved);
}

// A plain `iloc` payload with every extent offset moved by `shift`, and where its items end.
struct ShiftedItemLocations {
  Bytes payload;
  std::uint64_t items_end = 0;
  std::uint64_t item_count = 0;
};

// Works on a copy of the payload, overwriting each extent offset in place at the position it was
// read from; read_be_uint advances cursor, so lengths are read only to step past them. Extents
// starting before old_meta_end are refused, since only bytes after meta move by shift. items_end
// tells where a new entry must go to be read as an item.
Result<ShiftedItemLocations> shift_item_locations(ByteSpan iloc, std::uint64_t old_meta_end, std::int64_t shift,
                                                  const ItemLocationMessages& messages) {
  if (iloc.size() < plain_iloc_header.size() ||
      !std::equal(plain_iloc_header.begin(), plain_iloc_header.end(), iloc.begin()))
    return fail(std::string(messages.unsupported_header));
  ShiftedItemLocations shifted{Bytes(iloc.begin(), iloc.end())};
  std::uint64_t cursor = plain_iloc_header.size();
  auto item_count = read_be_uint(iloc, cursor, 2);
  if (!item_count) return fail(item_count.error());
  for (std::uint64_t item = 0; item < *item_count; ++item) {
    auto id = read_be_uint(iloc, cursor, 2);
    if (!id) return fail(id.error());
    auto data_reference = read_be_uint(iloc, cursor, 2);
    if (!data_reference) return fail(data_reference.error());
    // Only data in this same file is accepted; a nonzero reference points outside it, where a
    // shift in this file means nothing.
    if (*data_reference != 0) return fail(std::string(messages.external_data));
    auto extent_count = read_be_uint(iloc, cursor, 2);
    if (!extent_count) return fail(extent_count.error());
    for (std::uint64_t extent = 0; extent < *extent_count; ++extent) {
      const std::uint64_t offset_position = cursor;
      auto offset = read_be_uint(iloc, cursor, 4);
      if (!offset) return fail(offset.error());
      if (*offset < old_meta_end) return fail(std::string(messages.offset_inside_meta));
      auto moved = shifted_offset(*offset, shift, messages);
      if (!moved) return fail(moved.error());
      store_u32(shifted.payload, offset_position, *moved, Endian::big);
      auto length = read_be_uint(iloc, cursor, 4);
      if (!length) return fail(length.error());
    }
  }
  shifted.items_end = cursor;
  shifted.item_count = *item_count;
  return shifted;
}

// The file with its `meta` box replaced by one holding `meta_payload`, then `tail` appended.
Result<Bytes> replace_meta(ByteSpan file, const BoxRef& meta, ByteSpan meta_payload, ByteSpan tail) {
  // Everything outside meta keeps its bytes and order; the new meta, with an 8-byte header, takes
  // the old one's place, and tail follows the file's last byte.
  auto new_meta = make_box(fourcc("meta"), meta_payload);
  if (!new_meta) return fail(new_meta.error());
  Bytes out;
  out.reserve(file.size() - box_length(meta) + new_meta->size() + tail.size());
  append_bytes(out, file.first(meta.start));
  append_bytes(out, *new_meta);
  append_bytes(out, file.subspan(meta.end));
  append_bytes(out, tail);
  return out;
}

// `ipma` with the new property index appended to the primary item's associations.
Result<Bytes> associate_property(ByteSpan ipma, std::uint32_t primary_id, std::uint8_t property_index) {
  // Version 0 with flags 0 gives the 2-byte item IDs and 1-byte associations the entry walk below
  // reads.
  if (!is_version0_flags0(ipma)) return fail("未対応のAVIF関連付けです");
  std::uint64_t cursor = 4;
  auto entry_count = read_be_uint(ipma, cursor, 4);
  if (!entry_count) return fail(entry_count.error());
  // Version, flags and entry count are kept; no entry is added, only one association to each entry
  // of the primary item.
  Bytes out(ipma.begin(), ipma.begin() + 8);
  for (std::uint64_t entry = 0; entry < *entry_count; ++entry) {
    auto id = read_be_uint(ipma, cursor, 2);
    if (!id) return fail(id.error());
    auto count = read_be_uint(ipma, cursor, 1);
    if (!count) return fail(count.error());
    auto associations_end = checked_add(cursor, *count);
    if (!associations_end) return fail("AVIF関連付け長超過");
    if (*associations_end > ipma.size()) return fail("AVIF関連付けが不正です");
    append_u16be(out, static_cast<std::uint16_t>(*id));
    if (*count > max_association_count) return fail("AVIF関連付け数超過");
    const bool primary = *id == primary_id;
    // E.g. a primary entry with 2 associations becomes 3, the new index byte after the old two; an
    // index of at most 127 leaves its top bit clear.
    append_u8(out, static_cast<std::uint8_t>(*count + (primary ? 1 : 0)));
    append_bytes(out, ipma.subspan(cursor, *count));
    if (primary) append_u8(out, property_index);
    cursor = *associations_end;
  }
  return make_box(fourcc("ipma"), out);
}

// The new `iprp` box: `ipco` grown by `property`, every `ipma` associating it with the primary.
Result<Bytes> rebuild_item_properties(ByteSpan file, std::span<const BoxRef> iprp_children, const BoxRef& ipco,
                                      std::uint32_t primary_id, std::uint8_t property_index, ByteSpan property) {
  // Children keep their order: every ipma child is rewritten, only the one child equal to the
  // given ipco grows, and the rest are copied whole.
  Bytes payload;
  for (const BoxRef& child : iprp_children) {
    if (child.box_type == fourcc("ipma")) {
      auto ipma = associate_property(box_payload(file, child), primary_id, property_index);
      if (!ipma) return fail(ipma.error());
      append_bytes(payload, *ipma);
    } else if (child == ipco) {
      ByteSpan old_payload = box_payload(file, ipco);
      Bytes ipco_payload(old_payload.begin(), old_payload.end());
      // Appended last, so its 1-based index is the old property count plus one, matching
      // property_index.
      append_bytes(ipco_payload, property);
      auto new_ipco = make_box(fourcc("ipco"), ipco_payload);
      if (!new_ipco) return fail(new_ipco.error());
      append_bytes(payload, *new_ipco);
    } else {
      append_bytes(payload, bytes_of(file, child));
    }
  }
  return make_box(fourcc("iprp"), payload);
}

Result<Bytes> icc_property(ByteSpan profile) {
  Bytes payload;
  payload.reserve(4 + profile.size());
  // A colr payload is the four-character colour type followed directly by the profile bytes.
  append_text(payload, "prof");
  append_bytes(payload, profile);
  return make_box(fourcc("colr"), payload);
}

Result<Bytes> xmp_item_info(std::uint16_t item_id) {
  // infe version 2 with flags 0, then the 16-bit item ID and a protection index of 0 before the
  // item type.
  Bytes payload = {2, 0, 0, 0};
  append_u16be(payload, item_id);
  append_u16be(payload, 0);
  append_text(payload, "mime");
  // Explicit lengths keep each name's terminating zero byte, which a plain literal would drop.
  append_text(payload, std::string_view("XMP\0", 4));
  append_text(payload, std::string_view("application/rdf+xml\0", 20));
  // An empty content encoding: only its terminator.
  append_u8(payload, 0);
  return make_box(fourcc("infe"), payload);
}

// A version-0 iref entry: 16-bit from ID, a reference count of 1 and one 16-bit to ID; as cdsc it
// makes the XMP item describe the primary item.
Result<Bytes> description_reference(std::uint16_t from_id, std::uint16_t to_id) {
  Bytes payload;
  append_u16be(payload, from_id);
  append_u16be(payload, 1);
  append_u16be(payload, to_id);
  return make_box(fourcc("cdsc"), payload);
}

// The highest item ID among the `iinf` entries plus one; every entry must be an `infe` of
// version 2, whose 16-bit ID the new item must not repeat.
Result<std::uint16_t> next_item_id(ByteSpan file, const BoxRef& iinf) {
  // Entries start six bytes in, after the version, flags and 2-byte entry count of a version-0
  // iinf; the new infe goes after them, hence the open-ended check.
  auto entries = parse_boxes(file, iinf.payload_start + 6, iinf.payload_end);
  if (!entries) return fail(entries.error());
  if (ends_open(file, *entries)) return fail(std::string(open_ended_list_error));
  std::uint64_t highest = 0;
  for (const BoxRef& entry : *entries) {
    ByteSpan payload = box_payload(file, entry);
    if (payload.empty() || payload[0] != 2) return fail("未対応のinfeです");
    // Cursor 4 skips each infe's version and flags to its 16-bit item ID. E.g. IDs 1 and 3 give 4;
    // with no entries the result is 1.
    std::uint64_t cursor = 4;
    auto id = read_be_uint(payload, cursor, 2);
    if (!id) return fail(id.error());
    highest = std::max(highest, *id);
  }
  if (highest + 1 > 0xFFFF) return fail(std::string(integer_conversion_error));
  return static_cast<std::uint16_t>(highest + 1);
}

struct GrownItemInfo {
  Bytes box;
  std::uint16_t xmp_id = 0;
};

// `iinf` with one more entry: the XMP item's `infe`.
Result<GrownItemInfo> grown_item_info(ByteSpan file, const BoxRef& iinf) {
  ByteSpan payload = box_payload(file, iinf);
  if (!is_version0_flags0(payload)) return fail("未対応のiinfです");
  std::uint64_t cursor = 4;
  auto entry_count = read_be_uint(payload, cursor, 2);
  if (!entry_count) return fail(entry_count.error());
  auto xmp_id = next_item_id(file, iinf);
  if (!xmp_id) return fail(xmp_id.error());
  // Both the grown entry count and the new ID must stay within 16 bits.
  if (*entry_count + 1 > 0xFFFF) return fail(std::string(integer_conversion_error));
  auto entry = xmp_item_info(*xmp_id);
  if (!entry) return fail(entry.error());
  // Rebuilt as version and flags, the count plus one, the old entries from byte 6 on, and the new
  // infe last.
  Bytes out(payload.begin(), payload.begin() + 4);
  append_u16be(out, static_cast<std::uint16_t>(*entry_count + 1));
  append_bytes(out, payload.subspan(6));
  append_bytes(out, *entry);
  auto box = make_box(fourcc("iinf"), out);
  if (!box) return fail(box.error());
  return GrownItemInfo{std::move(*box), *xmp_id};
}

// An existing iref is kept whole with the new reference after its last entry, so it must be
// version 0, whose 16-bit IDs match description_reference, and must not end open. Without one, a
// fresh payload of four zero bytes is started.
Result<Bytes> grown_item_references(ByteSpan file, const BoxRef* iref, ByteSpan reference) {
  Bytes payload;
  if (iref) {
    ByteSpan old = box_payload(file, *iref);
    if (!is_version0_flags0(old)) return fail("未対応のirefです");
    if (Status appendable = check_appendable(file, iref->payload_start + 4, iref->payload_end); !appendable)
      return fail(appendable.error());
    append_bytes(payload, old);
  } else {
    payload = {0, 0, 0, 0};
  }
  append_bytes(payload, reference);
  return make_box(fourcc("iref"), payload);
}

// The plain `iloc` with offsets moved by `shift` and an entry for the new item after the last
// item, so that the entry is read as one of the items.
Result<Bytes> grown_item_locations(ByteSpan iloc, std::uint64_t old_meta_end, std::int64_t shift, std::uint16_t item_id,
                                   std::uint32_t data_offset, std::uint32_t data_length) {
  auto shifted = shift_item_locations(iloc, old_meta_end, shift, xmp_iloc_messages);
  if (!shifted) return fail(shifted.error());
  if (shifted->item_count + 1 > 0xFFFF) return fail(std::string(integer_conversion_error));
  // The count is the 2-byte field right after the six header bytes.
  store_u16(shifted->payload, 6, static_cast<std::uint16_t>(shifted->item_count + 1), Endian::big);
  Bytes entry;
  append_u16be(entry, item_id);
  append_u16be(entry, 0);
  append_u16be(entry, 1);
  // The single extent's offset and length are 4 bytes each, as the checked header requires.
  append_u32be(entry, data_offset);
  append_u32be(entry, data_length);
  Bytes& payload = shifted->payload;
  payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(shifted->items_end), entry.begin(), entry.end());
  return make_box(fourcc("iloc"), payload);
}

Result<Bytes> insert_icc_property(ByteSpan file, ByteSpan profile) {
  auto parts = read_meta_parts(file);
  if (!parts) return fail(parts.error());
  const BoxRef* iprp = first_of(parts->children, fourcc("iprp"));
  if (!iprp) return fail("必要な画像ボックスがありません");
  auto iprp_children = parse_boxes(file, iprp->payload_start, iprp->payload_end);
  if (!iprp_children) return fail(iprp_children.error());
  const BoxRef* ipco = first_of(*iprp_children, fourcc("ipco"));
  if (!ipco) return fail("必要な画像ボックスがありません");
  auto properties = parse_boxes(file, ipco->payload_start, ipco->payload_end);
  if (!properties) return fail(properties.error());
  // Checked before the index is formed, so the uint8 cast below cannot wrap.
  if (properties->size() > max_properties_before_insertion) return fail("AVIFプロパティ数が上限を超えています");
  // The colr is appended after the last property, which must therefore have a size of its own.
  if (ends_open(file, *properties)) return fail(std::string(open_ended_list_error));
  // E.g. 5 existing properties give index 6.
  const auto property_index = static_cast<std::uint8_t>(properties->size() + 1);

  auto property = icc_property(profile);
  if (!property) return fail(property.error());
  auto new_iprp = rebuild_item_properties(file, *iprp_children, *ipco, parts->primary_id, property_index, *property);
  if (!new_iprp) return fail(new_iprp.error());
  // The growth below is unsigned, so a rebuilt iprp that came out smaller is refused.
  if (new_iprp->size() < box_length(*iprp)) return fail("AVIFサイズ不正");
  // Measured on whole iprp boxes, so header bytes beyond 8 lost by iprp, ipco or ipma are already
  // in it.
  const std::uint64_t growth = new_iprp->size() - box_length(*iprp);

  // The new meta box also loses any header bytes beyond 8 of `meta` and `iloc`, which are
  // rewritten with 8-byte headers.
  const BoxRef* iloc = first_of(parts->children, fourcc("iloc"));
  // E.g. a 500-byte profile makes a 512-byte colr, and one ipma with a primary entry gains one
  // byte, so growth is 513; with 8-byte meta and iloc headers every item offset moves by 513, and
  // a 16-byte meta header makes it 505.
  const std::int64_t shift = static_cast<std::int64_t>(growth) -
                             static_cast<std::int64_t>(header_excess(parts->meta) + (iloc ? header_excess(*iloc) : 0));

  // The new meta payload starts with the old version and flags.
  Bytes meta_payload(file.begin() + static_cast<std::ptrdiff_t>(parts->meta.payload_start),
                     file.begin() + static_cast<std::ptrdiff_t>(parts->meta.payload_start + 4));
  for (const BoxRef& child : parts->children) {
    // Matched by address, since first_of pointed into parts->children; only the first iprp and
    // iloc are rewritten, and any later box of the same type is copied.
    if (&child == iprp) {
      append_bytes(meta_payload, *new_iprp);
    } else if (&child == iloc) {
      auto shifted = shift_item_locations(box_payload(file, child), parts->meta.end, shift, icc_iloc_messages);
      if (!shifted) return fail(shifted.error());
      auto new_iloc = make_box(fourcc("iloc"), shifted->payload);
      if (!new_iloc) return fail(new_iloc.error());
      append_bytes(meta_payload, *new_iloc);
    } else {
      append_bytes(meta_payload, bytes_of(file, child));
    }
  }
  // No tail: the profile lives inside meta.
  return replace_meta(file, parts->meta, meta_payload, {});
}

Result<Bytes> insert_xmp_item(ByteSpan file, ByteSpan packet) {
  auto parts = read_meta_parts(file);
  if (!parts) return fail(parts.error());
  // The primary ID goes into 16-bit iref fields, so it must fit.
  if (parts->primary_id > 0xFFFF) return fail(std::string(integer_conversion_error));
  const auto primary_id = static_cast<std::uint16_t>(parts->primary_id);
  // The mdat is appended after the file's last top-level box, which must therefore not run to the
  // end.
  if (Status appendable = check_appendable(file, 0, file.size()); !appendable) return fail(appendable.error());

  const BoxRef* iinf = first_of(parts->children, fourcc("iinf"));
  if (!iinf) return fail("iinfがありません");
  auto new_iinf = grown_item_info(file, *iinf);
  if (!new_iinf) return fail(new_iinf.error());
  const std::uint16_t xmp_id = new_iinf->xmp_id;

  auto reference = description_reference(xmp_id, primary_id);
  if (!reference) return fail(reference.error());
  const BoxRef* iref = first_of(parts->children, fourcc("iref"));
  // With no iref, the pointer is null and a new box is made.
  auto new_iref = grown_item_references(file, iref, *reference);
  if (!new_iref) return fail(new_iref.error());

  // An item without a location could not be found again; the plain layout always has `iloc`.
  const BoxRef* iloc = first_of(parts->children, fourcc("iloc"));
  if (!iloc) return fail(std::string(xmp_iloc_messages.unsupported_header));

  // The new `iref` becomes the last child of `meta`; only a copied child can run open to the end
  // before it, the rewritten ones get sizes of their own.
  const BoxRef& last_child = parts->children.back();
  if (&last_child != iinf && &last_child != iref && &last_child != iloc && ends_open(file, parts->children))
    return fail(std::string(open_ended_list_error));
  // iinf and iref are rebuilt whole and iref may be new, so growth is their new lengths less their
  // old ones; iloc's extra bytes are added separately.
  const std::int64_t old_lengths = static_cast<std::int64_t>(box_length(*iinf) + (iref ? box_length(*iref) : 0));
  const std::int64_t growth = static_cast<std::int64_t>(new_iinf->box.size() + new_iref->size()) - old_lengths;
  // E.g. with no iref: the new infe is 45 bytes and the new iref 26 (12 of its own plus a 14-byte
  // cdsc), so growth is 71 and, with 8-byte headers, shift is 71 + 14 = 85.
  const std::int64_t shift = growth + static_cast<std::int64_t>(iloc_entry_length) -
                             static_cast<std::int64_t>(header_excess(parts->meta) + header_excess(*iloc));
  // The packet follows the header of the mdat box appended after the grown file.
  auto data_offset = offset_by(file.size() + 8, shift);
  if (!data_offset) return fail("XMP位置超過");
  // The offset must fit iloc's 4-byte field; e.g. a 10,000-byte file with shift 85 puts the packet
  // at 10,000 + 8 + 85 = 10,093.
  if (*data_offset > 0xFFFF'FFFF) return fail(std::string(integer_conversion_error));

  Bytes meta_payload(file.begin() + static_cast<std::ptrdiff_t>(parts->meta.payload_start),
                     file.begin() + static_cast<std::ptrdiff_t>(parts->meta.payload_start + 4));
  for (const BoxRef& child : parts->children) {
    if (&child == iinf) {
      append_bytes(meta_payload, new_iinf->box);
    } else if (&child == iref) {
      continue;  // appended as the last child
    } else if (&child == iloc) {
      // The shift passed here already counts the 14 bytes this same iloc gains.
      auto new_iloc = grown_item_locations(box_payload(file, child), parts->meta.end, shift, xmp_id,
                                           static_cast<std::uint32_t>(*data_offset),
                                           static_cast<std::uint32_t>(packet.size()));
      if (!new_iloc) return fail(new_iloc.error());
      append_bytes(meta_payload, *new_iloc);
    } else {
      append_bytes(meta_payload, bytes_of(file, child));
    }
  }
  // Placed after every other child, as the last-child check above requires.
  append_bytes(meta_payload, *new_iref);
  // The mdat payload is the packet itself, right after the 8-byte header that data_offset allowed
  // for.
  auto mdat = make_box(fourcc("mdat"), packet);
  if (!mdat) return fail(mdat.error());
  return replace_meta(file, parts->meta, meta_payload, *mdat);
}

}  // namespace

// The limit leaves room for the 8 header bytes in the 32-bit size field; e.g. a 100-byte payload
// gets size 108.
Result<Bytes> make_box(BoxType type, ByteSpan payload) {
  if (payload.size() > max_box_payload) return fail(std::string(integer_conversion_error));
  Bytes box;
  box.reserve(payload.size() + 8);
  append_u32be(box, static_cast<std::uint32_t>(payload.size() + 8));
  box.insert(box.end(), type.begin(), type.end());
  append_bytes(box, payload);
  return box;
}

// The profile is limited to max_avif_metadata_bytes, 16 MiB, before any parsing; the rebuild reads
// the buffer and returns a new one.
Result<Bytes> insert_avif_icc_property(Bytes avif, std::optional<ByteSpan> icc_profile) {
  if (!icc_profile) return avif;
  if (icc_profile->size() > max_avif_metadata_bytes) return fail("ICCが大きすぎます");
  return insert_icc_property(avif, *icc_profile);
}

// The packet has the same 16 MiB limit, checked before the file is parsed.
Result<Bytes> insert_avif_xmp_item(Bytes avif, std::optional<ByteSpan> xmp_packet) {
  if (!xmp_packet) return avif;
  if (xmp_packet->size() > max_avif_metadata_bytes) return fail("XMPが大きすぎます");
  return insert_xmp_item(avif, *xmp_packet);
}

}  // namespace tosvik
