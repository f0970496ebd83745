/*
 * Tests the ISOBMFF reader used for HEIF and AVIF files. parse_boxes and find_box turn a byte
 * range into BoxRef records of start, end, payload start, payload end and type. read_be_uint reads
 * the big-endian fields that the rest is built on. The item functions chain from there: meta is
 * found, pitm names the primary item, and ipma entries for it pick properties out of ipco. iinf,
 * iref cdsc links and iloc with idat or file offsets locate XMP and Exif items. Files are
 * assembled with the tosvik::test box builders, errors are checked by message, and the last tests
 * read files written by real encoders.
 */
#include "metadata/isobmff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/box_builder.hpp"
#include "metadata/isobmff_testing.hpp"
#include "metadata/real_images.hpp"

namespace tosvik {

namespace {

using namespace tosvik::test;

// Used to push sizes, cursors and offsets into wrap-around.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// ASSERT_FALSE returns only from this helper, so an unexpected success is reported once and the
// message is not read.
template <class T>
void expect_error(const Result<T>& result, const std::string& message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, message);
}

// Each byte of the four-byte type becomes one char of the name.
std::string type_name(const BoxRef& box) { return std::string(box.box_type.begin(), box.box_type.end()); }

std::vector<std::string> type_names(const std::vector<BoxRef>& boxes) {
  std::vector<std::string> names;
  for (const BoxRef& b : boxes) names.push_back(type_name(b));
  return names;
}

// ---- box walk -------------------------------------------------------------------------------

TEST(ParseBoxes, WalksBoxesWithTheirOffsets) {
  // ftyp with "avif" is 12 bytes with payload 8..12, the empty free box is 12..20, and mdat with
  // three bytes is 20..31.
  const Bytes file = concat({box("ftyp", text_bytes("avif")), box("free", Bytes{}), box("mdat", text_bytes("xyz"))});
  auto boxes = parse_boxes(file, 0, file.size());
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[0], (BoxRef{0, 12, 8, 12, fourcc("ftyp")}));
  EXPECT_EQ((*boxes)[1], (BoxRef{12, 20, 20, 20, fourcc("free")}));
  EXPECT_EQ((*boxes)[2], (BoxRef{20, 31, 28, 31, fourcc("mdat")}));
  // An empty range gives an empty list, not an error.
  auto empty = parse_boxes(file, 12, 12);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ParseBoxes, SizeZeroRunsToTheEndOfTheEnclosingRange) {
  // Last child of meta with size 0: it ends with the meta payload, not the file.
  const Bytes child_to_end = concat({u32(0), text_bytes("idat"), text_bytes("data")});
  // The meta payload begins with four bytes of version and flags, so its children start at 12: the
  // 12-byte pitm box, then the 12-byte size-0 child ending at 36.
  const Bytes meta_box = box("meta", {u32(0), box("pitm", u32(0)), child_to_end});
  const Bytes file = concat({meta_box, box("mdat", text_bytes("trailing"))});
  auto children = parse_boxes(file, 12, meta_box.size());
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  // The child ends at 36, the end of meta, and not at the end of the file; its payload starts at
  // 32.
  EXPECT_EQ((*children)[1].end, meta_box.size());
  EXPECT_EQ((*children)[1].payload_start, meta_box.size() - 4);

  // At the top level the size-0 box takes the rest of the file.
  const Bytes top = concat({box("ftyp", Bytes{}), u32(0), text_bytes("mdat"), text_bytes("rest of file")});
  auto boxes = parse_boxes(top, 0, top.size());
  ASSERT_TRUE(boxes);
  EXPECT_EQ(boxes->back().end, top.size());
}

TEST(ParseBoxes, LargeSizeIsReadLikeAnyOther) {
  // A size of 1 means a 64-bit size follows the type, so the header is 16 bytes and "abcd" lies at
  // 16..20.
  const Bytes file = concat({u32(1), text_bytes("mdat"), u64(20), text_bytes("abcd"), box("free", Bytes{})});
  auto boxes = parse_boxes(file, 0, file.size());
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ((*boxes)[0], (BoxRef{0, 20, 16, 20, fourcc("mdat")}));
}

TEST(ParseBoxes, RefusesMalformedBoxes) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint64_t range_end;  // 0: the whole file
    std::string message;
  };
  // A 20-byte meta (header, version and flags, one child header) whose child claims 100 bytes.
  const Bytes nested = box("meta", {u32(0), u32(100), text_bytes("iloc")});
  // Four bytes left for a header; six of the eight large-size bytes; sizes 7 and 15 below the 8-
  // and 16-byte headers; 13 claimed with 12 there. max64 − 3 from offset 8 wraps and gets its own
  // message, and the size-0 box at 8 has only 4 bytes before the range end 12.
  const std::vector<Case> cases = {
      {"header cut off", concat({box("ftyp", Bytes{}), u32(8)}), 0, "ボックスが途切れています"},
      {"large size cut off", concat({u32(1), text_bytes("mdat"), u32(0), u16(20)}), 0, "ボックス長が不正です"},
      {"length below header", concat({u32(7), text_bytes("free")}), 0, "ボックス長が不正です"},
      {"large length below its header", concat({u32(1), text_bytes("free"), u64(15)}), 0, "ボックス長が不正です"},
      {"past the end", concat({u32(13), text_bytes("free"), text_bytes("abc")}), 0, "ボックス長が不正です"},
      {"large length wraps", concat({box("free", Bytes{}), u32(1), text_bytes("mdat"), u64(max64 - 3)}), 0,
       "ボックス長超過"},
      {"size zero shorter than a header",
       concat({box("free", Bytes{}), u32(0), text_bytes("free"), text_bytes("padding")}), 12, "ボックス長が不正です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(parse_boxes(c.file, 0, c.range_end ? c.range_end : c.file.size()), c.message);
  }
  // A child claiming to pass its parent's end fails although the file is long enough.
  const Bytes file = concat({nested, Bytes(200, 0)});
  expect_error(parse_boxes(file, 12, nested.size()), "ボックス長が不正です");
  // A range starting three below the top fails on overflow rather than on length.
  expect_error(parse_boxes(file, max64 - 3, max64), "ボックス長超過");
}

TEST(ParseBoxes, LimitsTheBoxesInOneRange) {
  Bytes file;
  // 65,536 empty free boxes in one range are accepted, and one more is refused.
  for (int i = 0; i < 65'536; ++i) append_bytes(file, box("free", Bytes{}));
  auto at_limit = parse_boxes(file, 0, file.size());
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 65'536u);
  append_bytes(file, box("free", Bytes{}));
  expect_error(parse_boxes(file, 0, file.size()), "コンテナのボックス数が多すぎます");
}

TEST(FindBox, ReturnsTheFirstMatchAfterWalkingTheWholeRange) {
  const Bytes file = concat({box("ftyp", Bytes{}), box("meta", text_bytes("one")), box("meta", text_bytes("two"))});
  // The first meta is at 8, right after the empty ftyp.
  auto found = find_box(file, 0, file.size(), fourcc("meta"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->start, 8u);
  expect_error(find_box(file, 0, file.size(), fourcc("moov")), "必要な画像ボックスがありません");
  // A bad box after the match still fails the search, because the whole range is parsed first.
  const Bytes broken = concat({box("meta", Bytes{}), u32(50), text_bytes("free")});
  expect_error(find_box(broken, 0, broken.size(), fourcc("meta")), "ボックス長が不正です");
}

// ---- integer read ---------------------------------------------------------------------------

TEST(ReadBeUint, ReadsAndAdvancesOrFailsWithoutMoving) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  std::uint64_t cursor = 0;
  // Width 0 reads nothing and leaves the cursor where it is.
  EXPECT_EQ(read_be_uint(data, cursor, 0).value(), 0u);
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(read_be_uint(data, cursor, 1).value(), 0x01u);
  // Eight bytes from offset 1 fill the whole 64-bit result.
  EXPECT_EQ(read_be_uint(data, cursor, 8).value(), 0x0203040506070809u);
  EXPECT_EQ(cursor, 9u);
  // On failure the cursor stays put.
  expect_error(read_be_uint(data, cursor, 1), "数値が途切れています");
  EXPECT_EQ(cursor, 9u);
  cursor = 0;
  // Widths above 8 are refused whatever data follows.
  expect_error(read_be_uint(data, cursor, 9), "数値サイズが不正です");
  cursor = max64 - 1;
  // max64 − 1 + 2 wraps and is reported as overflow rather than as data running out.
  expect_error(read_be_uint(data, cursor, 2), "数値長超過");
  EXPECT_EQ(cursor, max64 - 1);
}

// ---- primary item ---------------------------------------------------------------------------

Bytes file_with_pitm(const Bytes& pitm_box) { return concat({ftyp(), meta({hdlr(), pitm_box})}); }

// Finds meta in the whole file and reads pitm inside its payload; a missing meta passes its error
// through.
Result<std::uint32_t> primary_of(const Bytes& file) {
  auto meta_box = find_box(file, 0, file.size(), fourcc("meta"));
  if (!meta_box) return fail(meta_box.error());
  return read_primary_item_id(file, meta_box->payload_start, meta_box->payload_end);
}

TEST(ReadPrimaryItemId, WidthFollowsTheVersion) {
  // Version 0 carries a 16-bit ID and version 1 a 32-bit ID.
  EXPECT_EQ(primary_of(file_with_pitm(pitm(0x1234))).value(), 0x1234u);
  EXPECT_EQ(primary_of(file_with_pitm(full_box("pitm", 1, 0, u32(0x12345678)))).value(), 0x12345678u);
  // One byte of a 16-bit ID, three of a 32-bit ID, and a pitm without even version and flags all
  // fail as a truncated number.
  expect_error(primary_of(file_with_pitm(box("pitm", {u32(0), u8(1)}))), "数値が途切れています");
  expect_error(primary_of(file_with_pitm(full_box("pitm", 1, 0, {u16(1), u8(1)}))), "数値が途切れています");
  expect_error(primary_of(file_with_pitm(box("pitm", Bytes{}))), "数値が途切れています");
  // A missing pitm is reported as a missing box.
  expect_error(primary_of(concat({ftyp(), meta({hdlr()})})), "必要な画像ボックスがありません");
}

// ---- properties of the primary item ---------------------------------------------------------

Bytes heif_file(const Bytes& ipco_children, std::initializer_list<Bytes> ipma_boxes, std::uint16_t primary = 1) {
  // Builds ftyp, then meta with hdlr, pitm and iprp holding ipco and the given ipma boxes, then a
  // small mdat.
  return concat(
      {ftyp(), meta({hdlr(), pitm(primary), iprp(ipco_children, ipma_boxes)}), box("mdat", text_bytes("data"))});
}

// Property indices are 1-based: 1 ispe, 2 pixi, 3 irot, 4 imir.
const Bytes four_properties = concat({ispe(64, 48), box("pixi", u8(0)), irot(1), imir(1)});

TEST(PrimaryItemProperties, FollowsTheAssociationsInOrder) {
  // 0x81 is index 1 with the essential bit set, followed by 4, 3 and 4 again, so order and repeats
  // are both kept.
  auto props = primary_item_properties(heif_file(four_properties, {ipma({ipma_entry(1, {0x81, 4, 3, 4})})}));
  ASSERT_TRUE(props);
  EXPECT_EQ(type_names(*props), (std::vector<std::string>{"ispe", "imir", "irot", "imir"}));

  // Other items' entries are skipped; index 0 and the essential bit alone count as no property.
  auto skipped = primary_item_properties(
      heif_file(four_properties, {ipma({ipma_entry(2, {1}), ipma_entry(1, {0x80, 0, 2}), ipma_entry(3, {3})})}));
  ASSERT_TRUE(skipped);
  // Items 2 and 3 are passed over; for item 1, 0x80 and 0 both mean index 0, so only 2 yields a
  // property.
  EXPECT_EQ(type_names(*skipped), (std::vector<std::string>{"pixi"}));

  // Two ipma boxes contribute in box order.
  auto two =
      primary_item_properties(heif_file(four_properties, {ipma({ipma_entry(1, {3})}), ipma({ipma_entry(1, {1})})}));
  ASSERT_TRUE(two);
  EXPECT_EQ(type_names(*two), (std::vector<std::string>{"irot", "ispe"}));

  // No entry for the primary item gives an empty list rather than an error.
  auto unassociated = primary_item_properties(heif_file(four_properties, {ipma({ipma_entry(2, {1})})}));
  ASSERT_TRUE(unassociated);
  EXPECT_TRUE(unassociated->empty());
}

TEST(PrimaryItemProperties, ReadsWideIndicesAndIds) {
  // flags bit 0: 16-bit indices, low 15 bits; version 1: 32-bit item IDs.
  const Bytes wide =
      full_box("ipma", 1, 1, {u32(2), u32(7), u8(1), u16(1), u32(0x10001), u8(3), u16(0x8000), u16(0x8002), u16(3)});
  // A version-1 pitm makes 0x10001 the primary item, an ID that only the 32-bit ipma form can
  // match.
  auto props = primary_item_properties(
      concat({ftyp(), meta({full_box("pitm", 1, 0, u32(0x10001)), iprp(four_properties, {wide})})}));
  ASSERT_TRUE(props);
  // Entry count 2; item 7 has one index, and item 0x10001 has three 16-bit indices. 0x8000 is the
  // essential bit on index 0 and is skipped, 0x8002 gives index 2 (pixi), and 3 gives irot.
  EXPECT_EQ(type_names(*props), (std::vector<std::string>{"pixi", "irot"}));
}

TEST(PrimaryItemProperties, RefusesBadAssociations) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // Index 5 is past the four properties; 65,537 entries exceed the limit; two entries are promised
  // with one there; one entry promises three indices with one there; an ipma lacks its count; then
  // iprp, ipco or meta is missing.
  const std::vector<Case> cases = {
      {"index beyond ipco", heif_file(four_properties, {ipma({ipma_entry(1, {5})})}), "画像プロパティ参照が不正です"},
      {"too many entries", heif_file(four_properties, {full_box("ipma", 0, 0, u32(65'537))}), "画像項目数が多すぎます"},
      {"entries cut off", heif_file(four_properties, {full_box("ipma", 0, 0, {u32(2), ipma_entry(1, {1})})}),
       "数値が途切れています"},
      {"indices cut off", heif_file(four_properties, {full_box("ipma", 0, 0, {u32(1), u16(1), u8(3), u8(1)})}),
       "数値が途切れています"},
      {"no entry count", heif_file(four_properties, {full_box("ipma", 0, 0, Bytes{})}), "数値が途切れています"},
      {"no iprp", concat({ftyp(), meta({hdlr(), pitm(1)})}), "必要な画像ボックスがありません"},
      {"no ipco", concat({ftyp(), meta({pitm(1), box("iprp", ipma({}))})}), "必要な画像ボックスがありません"},
      {"no meta", concat({ftyp(), box("mdat", Bytes{})}), "必要な画像ボックスがありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(primary_item_properties(c.file), c.message);
  }
  // Entry counts up to the limit are accepted (the entries themselves must then be there).
  expect_error(primary_item_properties(heif_file(four_properties, {full_box("ipma", 0, 0, u32(65'536))})),
               "数値が途切れています");
}

// `count` entries for the primary item, each associating property 1 `per_entry` times.
Bytes repeated_associations(std::uint32_t count, std::uint8_t per_entry) {
  // Each entry is item 1, a one-byte count and that many copies of index 1, so it costs 3 +
  // per_entry bytes and keeps per_entry ispe references.
  Bytes payload = u32(count);
  for (std::uint32_t i = 0; i < count; ++i) append_bytes(payload, concat({u16(1), u8(per_entry), Bytes(per_entry, 1)}));
  return full_box("ipma", 0, 0, payload);
}

TEST(PrimaryItemProperties, KeepsABoundedNumberOfAssociations) {
  // Repeated associations cost a byte each in the file but a whole property each when kept.
  auto at_limit = primary_item_properties(
      heif_file(four_properties, {repeated_associations(257, 255), repeated_associations(1, 1)}));
  ASSERT_TRUE(at_limit);
  // 257 × 255 = 65,535, plus one more makes 65,536, exactly max_item_entries; a second association
  // in the last box is refused.
  EXPECT_EQ(at_limit->size(), max_item_entries);
  expect_error(primary_item_properties(
                   heif_file(four_properties, {repeated_associations(257, 255), repeated_associations(1, 2)})),
               "画像項目数が多すぎます");
  // 300 × 255 = 76,500 kept properties are refused on the orientation path as well.
  expect_error(read_heif_orientation_ops(heif_file(four_properties, {repeated_associations(300, 255)})),
               "画像項目数が多すぎます");
}

TEST(ResolvePropertyIndices, KeepsOrderAndRepeats) {
  // The properties are given directly, and the indices are 1-based into them.
  const std::vector<BoxRef> properties = {BoxRef{0, 8, 8, 8, fourcc("ispe")}, BoxRef{8, 16, 16, 16, fourcc("irot")}};
  const std::vector<std::uint16_t> indices = {2, 1, 2};
  auto resolved = resolve_property_indices(properties, indices);
  ASSERT_TRUE(resolved);
  // 2, 1, 2 resolve to irot, ispe, irot with the repeat kept; 3 is past the two properties.
  EXPECT_EQ(type_names(*resolved), (std::vector<std::string>{"irot", "ispe", "irot"}));
  const std::vector<std::uint16_t> beyond = {3};
  expect_error(resolve_property_indices(properties, beyond), "画像プロパティ参照が不正です");
}

// ---- orientation ----------------------------------------------------------------------------

Result<std::vector<OrientationOp>> ops_of(const Bytes& properties, std::initializer_list<std::uint8_t> indices) {
  // Runs the orientation reader on a file whose item 1 has the given property indices.
  return read_heif_orientation_ops(heif_file(properties, {ipma({ipma_entry(1, indices)})}));
}

TEST(OrientationOps, MapsRotationsAndMirrors) {
  struct Case {
    Bytes property;
    OrientationOp op;
  };
  // By this mapping irot counts quarter turns anticlockwise, so 1 becomes rotate_cw_270 and 3
  // becomes rotate_cw_90; imir 0 and 1 give the two flips.
  const std::vector<Case> cases = {
      {irot(0), OrientationOp::none},
      {irot(1), OrientationOp::rotate_cw_270},
      {irot(2), OrientationOp::rotate_180},
      {irot(3), OrientationOp::rotate_cw_90},
      {imir(0), OrientationOp::flip_top_bottom},
      {imir(1), OrientationOp::flip_left_right},
  };
  for (const Case& c : cases) {
    // Index 1 is an ispe, which yields no operation; index 2 is the case's property.
    auto ops = ops_of(concat({ispe(4, 4), c.property}), {1, 2});
    ASSERT_TRUE(ops);
    EXPECT_EQ(*ops, std::vector<OrientationOp>{c.op});
  }
  // The order is ispe, irot(1), pixi, imir(1); only the rotation and the mirror count, in
  // association order.
  auto both = ops_of(four_properties, {1, 3, 2, 4});
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (std::vector<OrientationOp>{OrientationOp::rotate_cw_270, OrientationOp::flip_left_right}));
  // ispe and pixi alone give no operation.
  auto none = ops_of(four_properties, {1, 2});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Properties of other items do not count.
  auto other_item =
      read_heif_orientation_ops(heif_file(four_properties, {ipma({ipma_entry(1, {1}), ipma_entry(2, {3})})}));
  ASSERT_TRUE(other_item);
  EXPECT_TRUE(other_item->empty());
  EXPECT_EQ(static_cast<int>(OrientationOp::flip_top_bottom), 5);
}

TEST(OrientationOps, RefusesBadValues) {
  // Angles above 3 are refused, including an angle byte with high bits set, and so are axes above
  // 1.
  expect_error(ops_of(irot(4), {1}), "AVIFの回転・反転値が不正です");
  expect_error(ops_of(irot(0x40), {1}), "AVIFの回転・反転値が不正です");
  expect_error(ops_of(imir(2), {1}), "AVIFの回転・反転値が不正です");
  // An empty irot or a two-byte imir has the wrong payload size and gets the information message
  // rather than the value message.
  expect_error(ops_of(box("irot", Bytes{}), {1}), "AVIFの回転・反転情報が不正です");
  expect_error(ops_of(box("imir", {u8(0), u8(0)}), {1}), "AVIFの回転・反転情報が不正です");
  // The only property is index 1, so 2 is past ipco.
  expect_error(ops_of(irot(1), {2}), "画像プロパティ参照が不正です");
}

// ---- pixel limit ----------------------------------------------------------------------------

TEST(PixelLimit, TestsEveryImageExtent) {
  // 16,384 × 8,192 = 134,217,728 pixels passes and 16,385 × 8,192 fails; the boundary matches 4
  // bytes a pixel against 512 MiB, that is 536,870,912 bytes.
  EXPECT_TRUE(check_heif_pixel_limit(heif_file(ispe(16'384, 8'192), {ipma({ipma_entry(1, {1})})})));
  const std::string too_large = "画像の展開サイズが上限（512MiB）を超えています";
  expect_error(check_heif_pixel_limit(heif_file(ispe(16'385, 8'192), {ipma({ipma_entry(1, {1})})})), too_large);
  // With an empty ipma every ispe in ipco is still checked; a zero width or height fails with the
  // size message.
  expect_error(check_heif_pixel_limit(heif_file(ispe(0, 8), {})), too_large);
  expect_error(check_heif_pixel_limit(heif_file(ispe(8, 0), {})), too_large);
  // Two maximal 32-bit sides are refused as well.
  expect_error(check_heif_pixel_limit(heif_file(ispe(0xFFFF'FFFF, 0xFFFF'FFFF), {})), too_large);
  // A thumbnail's extent counts just like the primary image's.
  expect_error(check_heif_pixel_limit(heif_file(concat({ispe(64, 64), ispe(20'000, 20'000)}),
                                                {ipma({ipma_entry(1, {1}), ipma_entry(2, {2})})})),
               too_large);
  // The height field has only three of its four bytes.
  expect_error(check_heif_pixel_limit(heif_file(full_box("ispe", 0, 0, {u32(8), u16(0), u8(8)}), {})),
               "数値が途切れています");
  // A file with no ispe at all gets its own error.
  expect_error(check_heif_pixel_limit(heif_file(box("pixi", u8(0)), {})), "画像寸法が見つかりません");
  expect_error(check_heif_pixel_limit(concat({ftyp(), meta({hdlr()})})), "必要な画像ボックスがありません");
}

// ---- metadata items -------------------------------------------------------------------------

Bytes file_with_items(const Bytes& iinf_box, std::initializer_list<Bytes> more = {}) {
  // Builds ftyp and meta with hdlr, pitm 1, the given iinf and any extra boxes.
  return concat({ftyp(), meta({hdlr(), pitm(1), iinf_box, concat(more)})});
}

// An XMP item whose content type carries a parameter after application/rdf+xml.
const Bytes xmp_with_parameter = infe(3, "mime", concat({cstr("XMP"), cstr("application/rdf+xml; charset=utf-8")}));

TEST(HasMetadataItem, FindsExifAndXmpItems) {
  struct Case {
    const char* name;
    Bytes iinf_box;
    bool exif;
    bool xmp;
  };
  // infe versions 2 and 3 are read and versions 0 and 1 are passed over; version 3 has a 32-bit
  // ID, and an iinf of version 1 has a 32-bit entry count.
  const std::vector<Case> cases = {
      {"image only", iinf({infe(1, "av01")}), false, false},
      {"exif", iinf({infe(1, "av01"), infe(2, "Exif")}), true, false},
      {"xmp", iinf({infe(1, "av01"), xmp_infe(2)}), false, true},
      {"xmp with parameter", iinf({xmp_with_parameter}), false, true},
      {"other mime", iinf({infe(2, "mime", concat({cstr("x"), cstr("image/jpeg")}))}), false, false},
      {"old infe versions skipped",
       iinf({full_box("infe", 1, 0, {u16(2), u16(0), text_bytes("Exif")}),
             full_box("infe", 0, 0, concat({u16(3), u16(0), text_bytes("mime"), cstr("application/rdf+xml")}))}),
       false, false},
      {"version 3", iinf({full_box("infe", 3, 0, {u32(0x10000), u16(0), text_bytes("Exif"), cstr("")})}), true, false},
      {"version 1 iinf", full_box("iinf", 1, 0, {u32(1), infe(2, "Exif")}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_with_items(c.iinf_box);
    EXPECT_EQ(heif_has_metadata_item(file, false).value(), c.exif);
    EXPECT_EQ(heif_has_metadata_item(file, true).value(), c.xmp);
  }
  // Without an iinf the answer is false, not an error.
  EXPECT_FALSE(heif_has_metadata_item(concat({ftyp(), meta({hdlr(), pitm(1)})}), true).value());
  // The content type is found as a substring, and one byte short does not match.
  EXPECT_TRUE(contains_rdf_xml_mime(text_bytes("xx application/rdf+xml")));
  EXPECT_FALSE(contains_rdf_xml_mime(text_bytes("application/rdf+xm")));
}

TEST(HasMetadataItem, RefusesCutOffEntries) {
  // A version-2 entry with two of its four item-type bytes and a version-3 entry with three both
  // fail as cut-off entries.
  expect_error(heif_has_metadata_item(
                   file_with_items(iinf({full_box("infe", 2, 0, {u16(2), u16(0), text_bytes("Ex")})})), false),
               "infeが途切れています");
  expect_error(heif_has_metadata_item(
                   file_with_items(iinf({full_box("infe", 3, 0, {u32(2), u16(0), text_bytes("Exi")})})), true),
               "infeが途切れています");
  // An empty iinf as the last box of the file: its payload starts at the end of the file.
  const Bytes at_end = concat({ftyp(), box("meta", {u32(0), pitm(1), box("iinf", Bytes{})})});
  // The missing entry count gives the same message from both the item test and the XMP reader.
  expect_error(heif_has_metadata_item(at_end, false), "iinfが途切れています");
  expect_error(read_heif_xmp(at_end), "iinfが途切れています");
  // A file without meta fails on the missing box.
  expect_error(heif_has_metadata_item(ftyp(), false), "必要な画像ボックスがありません");
}

// ---- XMP extraction -------------------------------------------------------------------------

const Bytes packet_head = text_bytes("<x:xmpmeta>");
const Bytes packet_tail = text_bytes("</x:xmpmeta>");

// An iloc of version 1 placing item 2 in idat as two extents.
Bytes idat_iloc(std::uint16_t method = 1, std::uint16_t data_ref = 0) {
  // Sizes byte 0x44 means 4-byte offsets and lengths, and the next byte means no base offset and
  // no index. Item 1 has one extent at 100. Item 2 uses `method`, `data_ref` and two extents, (0,
  // 11) for the head and (14, 12) for the tail, skipping the three pad bytes.
  return full_box(
      "iloc", 1, 0,
      {u8(0x44), u8(0x00), u16(2), u16(1), u16(0), u16(0), u16(1), u32(100), u32(4), u16(2), u16(method), u16(data_ref),
       u16(2), u32(0), u32(static_cast<std::uint32_t>(packet_head.size())),
       u32(static_cast<std::uint32_t>(packet_head.size() + 3)), u32(static_cast<std::uint32_t>(packet_tail.size()))});
}
// The head, three pad bytes and the tail, matching the two extents.
Bytes xmp_idat() { return box("idat", {packet_head, text_bytes("pad"), packet_tail}); }

Bytes xmp_file(const Bytes& iinf_box, const Bytes& iref_box, const Bytes& iloc_box,
               std::initializer_list<Bytes> more = {}) {
  // meta's children come in order hdlr, pitm, iloc, iinf, iref, then extras; an empty Bytes leaves
  // a box out.
  return concat({ftyp(), meta({hdlr(), pitm(1), iloc_box, iinf_box, iref_box, concat(more)})});
}
Bytes standard_xmp_file() {
  // XMP item 2 with a cdsc link to primary item 1, stored in idat.
  return xmp_file(iinf({infe(1, "av01"), xmp_infe(2)}), iref({cdsc(2, {1})}), idat_iloc(), {xmp_idat()});
}

TEST(ReadHeifXmp, JoinsExtentsStoredInIdat) {
  auto xmp = read_heif_xmp(standard_xmp_file());
  ASSERT_TRUE(xmp);
  ASSERT_TRUE(xmp->has_value());
  // The extents are joined, and the pad between them is left out.
  EXPECT_EQ(**xmp, concat({packet_head, packet_tail}));
}

TEST(ReadHeifXmp, ReadsFileOffsetsForEveryIlocVersion) {
  const Bytes packet = text_bytes("<?xpacket?>packet");
  auto build = [&](int version, std::uint32_t offset) {
    Bytes iloc_box;
    if (version == 0) {
      iloc_box = plain_iloc({plain_iloc_item(2, {{offset, static_cast<std::uint32_t>(packet.size())}})});
    } else {
      // Version 2: 32-bit counts and IDs, a 4-byte base offset, 8-byte offsets and index fields.
      iloc_box = full_box("iloc", 2, 0,
                          {u8(0x84), u8(0x44), u32(1), u32(2), u16(0), u16(0), u32(offset - 5), u16(1), u32(9), u64(5),
                           u32(static_cast<std::uint32_t>(packet.size()))});
    }
    return xmp_file(iinf({xmp_infe(2)}), iref({cdsc(2, {1})}), iloc_box);
  };
  for (int version : {0, 2}) {
    SCOPED_TRACE(version);
    // This first build only measures the part before mdat; the iloc's size does not depend on the
    // offset value.
    const Bytes head = build(version, 0);
    // head.size() + 8 is the first payload byte of the mdat appended here. In version 2 the 4-byte
    // base of offset − 5 plus the extent offset 5 lands there, and the index field 9 does not move
    // it.
    const Bytes file = concat({build(version, static_cast<std::uint32_t>(head.size() + 8)), box("mdat", packet)});
    auto xmp = read_heif_xmp(file);
    ASSERT_TRUE(xmp);
    ASSERT_TRUE(xmp->has_value());
    EXPECT_EQ(**xmp, packet);
  }
}

TEST(ReadHeifXmp, NothingWithoutAnXmpItemForThePrimaryImage) {
  const std::vector<Bytes> files = {
      concat({ftyp(), meta({hdlr(), pitm(1)})}),
      xmp_file(iinf({infe(1, "av01")}), Bytes{}, Bytes{}),
      // A content type with a parameter counts for the item test, not here.
      xmp_file(iinf({xmp_with_parameter}), iref({cdsc(3, {1})}), idat_iloc(), {xmp_idat()}),
      // Old infe versions are skipped.
      xmp_file(iinf({full_box("infe", 1, 0,
                              concat({u16(2), u16(0), text_bytes("mime"), cstr("XMP"), cstr("application/rdf+xml")}))}),
               Bytes{}, Bytes{}),
      // The XMP item describes another item.
      xmp_file(iinf({xmp_infe(2)}), iref({cdsc(2, {3})}), idat_iloc(), {xmp_idat()}),
      // Only non-cdsc references.
      xmp_file(iinf({xmp_infe(2)}), iref({box("thmb", {u16(2), u16(1), u16(1)})}), idat_iloc(), {xmp_idat()}),
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    auto xmp = read_heif_xmp(files[i]);
    ASSERT_TRUE(xmp) << xmp.error().message;
    EXPECT_FALSE(xmp->has_value());
  }
  // The parameterised content type that read_heif_xmp ignored still counts for
  // heif_has_metadata_item.
  EXPECT_TRUE(heif_has_metadata_item(files[2], true).value());
}

TEST(ReadHeifXmp, ReadsAnItemReferencedTwiceOnce) {
  // Item 2 is linked to 1 twice, once alone and once in a list with 3; it is still one item and is
  // read once.
  const Bytes file = xmp_file(iinf({xmp_infe(2)}), iref({cdsc(2, {1}), cdsc(2, {3, 1})}), idat_iloc(), {xmp_idat()});
  auto xmp = read_heif_xmp(file);
  ASSERT_TRUE(xmp);
  EXPECT_EQ(xmp->value(), concat({packet_head, packet_tail}));
  // 32-bit IDs in an iref of version 1.
  const Bytes wide = full_box("iref", 1, 0, box("cdsc", {u32(2), u16(1), u32(1)}));
  auto wide_xmp = read_heif_xmp(xmp_file(iinf({xmp_infe(2)}), wide, idat_iloc(), {xmp_idat()}));
  ASSERT_TRUE(wide_xmp);
  EXPECT_EQ(wide_xmp->value(), concat({packet_head, packet_tail}));
}

TEST(ReadHeifXmp, AnItemWithoutExtentsIsEmpty) {
  // An entry with no extents gives a packet that is present but empty.
  const Bytes iloc_box = plain_iloc({plain_iloc_item(2, {})});
  auto xmp = read_heif_xmp(xmp_file(iinf({xmp_infe(2)}), iref({cdsc(2, {1})}), iloc_box));
  ASSERT_TRUE(xmp);
  ASSERT_TRUE(xmp->has_value());
  EXPECT_TRUE((*xmp)->empty());
}

TEST(ReadHeifXmp, RefusesBadItemInformation) {
  const Bytes links = iref({cdsc(2, {1})});
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // A name or content type without its NUL is refused. An XMP item without iref is an error,
  // unlike a file with no XMP item. Two XMP items for the primary item are refused, as are a cdsc
  // promising two targets with one there, a missing iloc, and an iloc lacking item 2.
  const std::vector<Case> cases = {
      {"name without terminator", xmp_file(iinf({infe(2, "mime", text_bytes("XMP"))}), links, idat_iloc()),
       "infe nameが不正です"},
      {"nothing after the type", xmp_file(iinf({infe(2, "mime", Bytes{})}), links, idat_iloc()), "infe nameが不正です"},
      {"type without terminator",
       xmp_file(iinf({infe(2, "mime", concat({cstr("XMP"), text_bytes("application/rdf+xml")}))}), links, idat_iloc()),
       "infe typeが不正です"},
      {"no iref", xmp_file(iinf({xmp_infe(2)}), Bytes{}, idat_iloc(), {xmp_idat()}), "XMPの画像関連付けがありません"},
      {"two XMP items",
       xmp_file(iinf({xmp_infe(2), xmp_infe(3)}), iref({cdsc(2, {1}), cdsc(3, {1})}), idat_iloc(), {xmp_idat()}),
       "複数のXMPパケットには未対応です"},
      {"cdsc cut off", xmp_file(iinf({xmp_infe(2)}), iref({box("cdsc", {u16(2), u16(2), u16(1)})}), idat_iloc()),
       "数値が途切れています"},
      {"no iloc", xmp_file(iinf({xmp_infe(2)}), links, Bytes{}), "XMPデータ位置がありません"},
      {"no entry for the item", xmp_file(iinf({xmp_infe(2)}), links, plain_iloc({plain_iloc_item(1, {{0, 1}})})),
       "XMPデータが見つかりません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(read_heif_xmp(c.file), c.message);
  }
}

Bytes file_with_iloc(const Bytes& iloc_box, std::initializer_list<Bytes> more = {}) {
  // The standard XMP item and link, with the given iloc.
  return xmp_file(iinf({xmp_infe(2)}), iref({cdsc(2, {1})}), iloc_box, more);
}

// A version-1 iloc with one item 2 whose sizes byte, base offset and extent are given.
Bytes one_item_iloc(std::uint8_t sizes, std::uint8_t base_size, std::uint16_t method, std::uint16_t data_ref,
                    const Bytes& base_offset, const Bytes& extent) {
  // Version-1 layout for one item: sizes, base offset size, count 1, ID 2, construction method,
  // data reference, base offset, one extent.
  return full_box("iloc", 1, 0,
                  {u8(sizes), u8(base_size), u16(1), u16(2), u16(method), u16(data_ref), base_offset, u16(1), extent});
}

TEST(ReadHeifXmp, RefusesBadLocations) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // Version 3 is refused; 65,537 items exceed the limit; offset size 9 hits the read width check.
  // Length size 0, method 2 and a nonzero data reference are placements not handled, and method 1
  // needs an idat. An 8-byte base of max64 − 1 plus offset 2 wraps the position, and max64 − 10 +
  // 1 + 100 wraps the end. 16,777,217 bytes exceed 16 MiB outright, while exactly 16,777,216
  // passes and then runs past the file.
  const std::vector<Case> cases = {
      {"iloc version 3", file_with_iloc(full_box("iloc", 3, 0, {u8(0x44), u8(0), u32(0)})), "未対応のiloc versionです"},
      {"too many items", file_with_iloc(full_box("iloc", 2, 0, {u8(0x44), u8(0), u32(65'537)})),
       "画像項目数が多すぎます"},
      {"items cut off", file_with_iloc(full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(1), u16(2)})),
       "数値が途切れています"},
      {"offset size 9", file_with_iloc(one_item_iloc(0x94, 0, 0, 0, {}, concat({Bytes(9, 0), u32(1)}))),
       "数値サイズが不正です"},
      {"length size 0", file_with_iloc(one_item_iloc(0x40, 0, 0, 0, {}, u32(0))), "未対応のXMPデータ配置です"},
      {"construction method 2", file_with_iloc(one_item_iloc(0x44, 0, 2, 0, {}, concat({u32(0), u32(1)}))),
       "未対応のXMPデータ配置です"},
      {"external data", file_with_iloc(one_item_iloc(0x44, 0, 0, 1, {}, concat({u32(0), u32(1)}))),
       "未対応のXMPデータ配置です"},
      {"no idat", file_with_iloc(one_item_iloc(0x44, 0, 1, 0, {}, concat({u32(0), u32(1)}))), "idatがありません"},
      {"position wraps", file_with_iloc(one_item_iloc(0x44, 0x80, 0, 0, u64(max64 - 1), concat({u32(2), u32(1)}))),
       "XMP位置超過"},
      {"end wraps", file_with_iloc(one_item_iloc(0x44, 0x80, 0, 0, u64(max64 - 10), concat({u32(1), u32(100)}))),
       "XMP長超過"},
      {"over 16 MiB", file_with_iloc(one_item_iloc(0x44, 0, 0, 0, {}, concat({u32(0), u32(16'777'217)}))),
       "XMPが大きすぎます"},
      {"16 MiB past the file", file_with_iloc(one_item_iloc(0x44, 0, 0, 0, {}, concat({u32(0), u32(16'777'216)}))),
       "XMPが途切れています"},
      {"past the file",
       file_with_iloc(one_item_iloc(0x44, 0, 1, 0, {}, concat({u32(0), u32(5)})), {box("idat", text_bytes("1234"))}),
       "XMPが途切れています"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(read_heif_xmp(c.file), c.message);
  }
}

TEST(ReadHeifXmp, LimitsThePacketAcrossExtents) {
  // Two extents of 8 MiB each reach the limit exactly; one byte more is refused before copying.
  const Bytes data(8 * 1024 * 1024, 'x');
  auto build = [&](std::uint32_t second_length) {
    // Both extents start at idat offset 0, and only the second length varies.
    return file_with_iloc(full_box("iloc", 1, 0,
                                   {u8(0x44), u8(0), u16(1), u16(2), u16(1), u16(0), u16(2), u32(0),
                                    u32(8 * 1024 * 1024), u32(0), u32(second_length)}),
                          {box("idat", data)});
  };
  auto at_limit = read_heif_xmp(build(8 * 1024 * 1024));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ((*at_limit)->size(), 16'777'216u);
  // That second extent would also run past the idat, yet the size message comes first.
  expect_error(read_heif_xmp(build(8 * 1024 * 1024 + 1)), "XMPが大きすぎます");
}

TEST(ReadHeifExifItem, LocatesTheExifItemOfThePrimaryImage) {
  // Four zero bytes, then a big-endian TIFF header with IFD0 at 8.
  const Bytes exif = concat({u32(0), text_bytes("MM"), u8(0), u8(42), u32(8)});
  // Item 5 is Exif and describes item 1; its single idat extent covers the whole payload.
  const Bytes five = xmp_file(iinf({infe(1, "av01"), infe(5, "Exif")}), iref({cdsc(5, {1})}),
                              full_box("iloc", 1, 0,
                                       {u8(0x44), u8(0), u16(1), u16(5), u16(1), u16(0), u16(1), u32(0),
                                        u32(static_cast<std::uint32_t>(exif.size()))}),
                              {box("idat", exif)});
  auto found = read_heif_exif_item(five);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  // The item comes back whole, prefix included.
  EXPECT_EQ(**found, exif);
  auto none = read_heif_exif_item(standard_xmp_file());
  ASSERT_TRUE(none);
  // A file without an Exif item gives no value, not an error.
  EXPECT_FALSE(none->has_value());
  // An Exif item with no iref link is an error.
  expect_error(read_heif_exif_item(xmp_file(iinf({infe(5, "Exif")}), Bytes{}, Bytes{})),
               "Exifの画像関連付けがありません");
}

// An iloc of `items` items (ID 9, none of them wanted) with `extents` extents each and every
// field size 0, so that the extents take no bytes at all.
Bytes empty_extent_iloc(std::uint16_t items, std::uint16_t extents) {
  // All field sizes are 0, so an extent takes no bytes; each item is ID 9, a zero data reference
  // and `extents` extents.
  Bytes payload = concat({u8(0), u8(0), u16(items)});
  for (std::uint16_t i = 0; i < items; ++i) append_bytes(payload, concat({u16(9), u16(0), u16(extents)}));
  return full_box("iloc", 0, 0, payload);
}

TEST(ItemLocations, ExtentsOfOtherItemsCostNoWorkEach) {
  const Bytes file = xmp_file(iinf({infe(1, "av01"), xmp_infe(2), infe(3, "Exif")}), iref({cdsc(2, {1}), cdsc(3, {1})}),
                              empty_extent_iloc(0xFFFF, 0xFFFF));
  // Two reads over 65,535 items with 65,535 empty extents each must stay under 2 × 16 × 65,535 =
  // 2,097,120 field reads, whereas one read per extent would be about 4.3 billion.
  const std::uint64_t before = integer_fields_read_on_this_thread();
  expect_error(read_heif_xmp(file), "XMPデータが見つかりません");
  expect_error(read_heif_exif_item(file), "Exifデータが見つかりません");
  // A handful of fields per item, not per extent (which would be billions).
  EXPECT_LT(integer_fields_read_on_this_thread() - before, 2u * 16 * 0xFFFF);
}

TEST(ItemLocations, ExtentsOfOtherItemsAreCheckedAsIfRead) {
  struct Case {
    const char* name;
    Bytes other_item;  // item 9, before the wanted item 2
    std::string message;
  };
  // Item 2 with one extent of offset 0 and length 0, giving an empty packet.
  const Bytes wanted = concat({u16(2), u16(0), u16(1), u32(0), u32(0)});
  const std::vector<Case> cases = {
      {"extents cut off", concat({u16(9), u16(0), u16(3), u32(0), u32(1), u32(0), u32(1)}), "数値が途切れています"},
      {"first extent cut off", concat({u16(9), u16(0), u16(1), u32(0)}), "数値が途切れています"},
  };
  // Three 8-byte extents need 24 bytes with 16 there, and one needs 8 with 4 there; skipped
  // extents still fail as truncated.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wanted item follows, but the walk never gets there: its bytes are read as extents.
    const Bytes truncated = full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(2), c.other_item});
    expect_error(read_heif_xmp(file_with_iloc(truncated)), c.message);
  }
  // Item 9 declares 9-byte offsets, and even when passed over its two extents fail the width
  // check.
  const Bytes wide = full_box("iloc", 0, 0, {u8(0x94), u8(0), u16(2), u16(9), u16(0), u16(2), Bytes(26, 0), wanted});
  expect_error(read_heif_xmp(file_with_iloc(wide)), "数値サイズが不正です");
  // Whole extents of other items are passed over and the wanted item after them is found.
  const Bytes passed = full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(2), u16(9), u16(0), u16(3), Bytes(24, 7), wanted});
  auto found = read_heif_xmp(file_with_iloc(passed));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value(), Bytes{});
}

// ---- real files -----------------------------------------------------------------------------

TEST(RealFiles, LibavifFileReadsBack) {
  // A minimal big-endian TIFF: header, IFD0 at 8 with no entries and a zero link.
  const Bytes tiff = concat({text_bytes("MM"), u8(0), u8(42), u32(8), u16(0), u32(0)});
  // Encodes a 24 × 16 AVIF that carries this TIFF as its Exif item.
  const Bytes avif = encode_test_avif(24, 16, &tiff);
  ASSERT_FALSE(avif.empty());
  auto props = primary_item_properties(avif);
  ASSERT_TRUE(props) << props.error().message;
  const auto names = type_names(*props);
  EXPECT_NE(std::find(names.begin(), names.end(), "ispe"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "av1C"), names.end());
  EXPECT_TRUE(check_heif_pixel_limit(avif));
  // No irot or imir is associated, so there are no operations.
  EXPECT_TRUE(read_heif_orientation_ops(avif).value().empty());
  EXPECT_TRUE(heif_has_metadata_item(avif, false).value());
  // Exif is present and XMP is not.
  EXPECT_FALSE(heif_has_metadata_item(avif, true).value());
  auto item = read_heif_exif_item(avif);
  ASSERT_TRUE(item) << item.error().message;
  ASSERT_TRUE(item->has_value());
  EXPECT_EQ(**item, concat({u32(0), tiff}));  // the offset of the TIFF header, then the data
  EXPECT_FALSE(read_heif_xmp(avif).value().has_value());
}

TEST(RealFiles, LibheifFileReadsBackWithOrientationAndXmp) {
  struct Case {
    heif_orientation orientation;
    std::vector<OrientationOp> ops;
  };
  // Each libheif orientation maps to the listed operations; the two combined cases give the
  // rotation first, then the flip.
  const std::vector<Case> cases = {
      {heif_orientation_normal, {}},
      {heif_orientation_rotate_90_cw, {OrientationOp::rotate_cw_90}},
      {heif_orientation_rotate_180, {OrientationOp::rotate_180}},
      {heif_orientation_flip_horizontally, {OrientationOp::flip_left_right}},
      {heif_orientation_flip_vertically, {OrientationOp::flip_top_bottom}},
      {heif_orientation_rotate_270_cw, {OrientationOp::rotate_cw_270}},
      {heif_orientation_rotate_90_cw_then_flip_horizontally,
       {OrientationOp::rotate_cw_90, OrientationOp::flip_left_right}},
      {heif_orientation_rotate_90_cw_then_flip_vertically,
       {OrientationOp::rotate_cw_90, OrientationOp::flip_top_bottom}},
  };
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    auto heic = encode_test_heic(c.orientation, &packet);
    // Without an HEVC encoder the whole test is skipped at its first case.
    if (!heic) GTEST_SKIP() << "libheif has no HEVC encoder";
    auto props = primary_item_properties(*heic);
    ASSERT_TRUE(props) << props.error().message;
    const auto names = type_names(*props);
    EXPECT_NE(std::find(names.begin(), names.end(), "ispe"), names.end());
    EXPECT_TRUE(check_heif_pixel_limit(*heic));
    auto ops = read_heif_orientation_ops(*heic);
    ASSERT_TRUE(ops) << ops.error().message;
    EXPECT_EQ(*ops, c.ops);
    EXPECT_TRUE(heif_has_metadata_item(*heic, true).value());
    auto xmp = read_heif_xmp(*heic);
    ASSERT_TRUE(xmp) << xmp.error().message;
    ASSERT_TRUE(xmp->has_value());
    EXPECT_EQ(std::string((*xmp)->begin(), (*xmp)->end()), packet);
  }
}

}  // namespace
}  // namespace tosvik
