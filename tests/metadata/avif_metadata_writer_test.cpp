/*
 * Tests make_box and the two AVIF metadata writers, insert_avif_icc_property and
 * insert_avif_xmp_item, against synthetic files from build_avif and against files from the real
 * encoder. build_avif lays out ftyp, a meta box whose children follow an AvifLayout, and a final
 * mdat, with iloc offsets pointing into that mdat. The helpers layout_of, child, extents_of and
 * item_bytes then reparse each writer's output. They check that boxes grew by the expected byte
 * counts, that every extent moved by the same amount and that item data can still be found. Error
 * tests build malformed variants, mostly with replace_child, and compare the exact error message.
 */
#include "metadata/avif_metadata_writer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/box_builder.hpp"
#include "common/test_profiles.hpp"
#include "metadata/isobmff.hpp"
#include "metadata/real_images.hpp"

namespace tosvik {
namespace {

using namespace tosvik::test;

// Message expected whenever the writer must narrow a value that does not fit, such as an offset
// pushed past 32 bits, a 32-bit primary ID or a full 16-bit count.
const std::string integer_conversion = "out of range integral type conversion attempted";

// Asserts failure first, so error() is never read on a successful result; the message must match
// exactly.
template <class T>
void expect_error(const Result<T>& result, const std::string& message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, message);
}

// Turns the four type bytes of a parsed box into a string so tests can compare names like "iprp".
std::string type_name(const BoxRef& box) { return std::string(box.box_type.begin(), box.box_type.end()); }

// The layout the AVIF encoder writes, with the parts a test wants to vary.
struct AvifLayout {
  // Three properties: ispe for 24x16, pixi with three 8-bit channels, and av1C. The default ipma
  // entry associates them with item 1 as indices 1, 2 and 0x83, which is index 3 with the
  // essential bit set in the 7-bit version-0 layout.
  Bytes ipco_children =
      concat({ispe(24, 16), box("pixi", {u32(0), u8(3), u8(8), u8(8), u8(8)}), box("av1C", u32(0x81000C00))});
  std::vector<Bytes> ipma_entries = {ipma_entry(1, {1, 2, 0x83})};
  // When true, the file gets a second item, an Exif item with ID 2, whose data follows the image
  // data in mdat, plus a cdsc reference to item 1 when iref is also true.
  bool exif = false;
  bool iref = true;
  // Children are emitted in this order, and names missing from the map are skipped, so "iref"
  // appears only when both exif and iref are true.
  std::vector<std::string> order = {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"};
  // Written as the data_reference_index of the image item's iloc entry; 0 means the data lie in
  // this file.
  std::uint16_t data_reference = 0;
  std::optional<std::uint32_t> image_offset;  // instead of where the image data lie
};

// Fixed image payload, compared byte for byte after each rewrite to prove its extent still points
// at it.
const Bytes image_data = text_bytes("AV1-IMAGE-DATA");
// A 4-byte zero offset prefix, then a big-endian TIFF header whose first IFD at offset 8 has zero
// entries and a zero next-IFD link.
const Bytes exif_data = concat({u32(0), text_bytes("MM"), u8(0), u8(42), u32(8), u16(0), u32(0)});

// Builds a version-0, flags-0 ipma: a 32-bit entry count followed by the given entries, which are
// already encoded.
Bytes ipma_box(const std::vector<Bytes>& entries) {
  Bytes payload = u32(static_cast<std::uint32_t>(entries.size()));
  for (const Bytes& e : entries) append_bytes(payload, e);
  return full_box("ipma", 0, 0, payload);
}

// Builds the whole file twice: the first pass only measures ftyp+meta, and the second places mdat
// right after it.
Bytes build_avif(const AvifLayout& layout) {
  // Every iloc field has a fixed 32-bit width, so the meta size does not depend on data_start and
  // the measuring pass gives the real size.
  auto build = [&](std::uint32_t data_start) {
    std::map<std::string, Bytes> children;
    children["hdlr"] = hdlr();
    children["pitm"] = pitm(1);
    const auto image_length = static_cast<std::uint32_t>(image_data.size());
    if (layout.exif) {
      // The Exif extent begins exactly where the image extent ends, so both items share one mdat.
      // An image_offset override moves only the image extent.
      children["iloc"] = plain_iloc(
          {plain_iloc_item(1, {{layout.image_offset.value_or(data_start), image_length}}, layout.data_reference),
           plain_iloc_item(2, {{data_start + image_length, static_cast<std::uint32_t>(exif_data.size())}})});
      children["iinf"] = iinf({infe(1, "av01"), infe(2, "Exif")});
      if (layout.iref) children["iref"] = iref({cdsc(2, {1})});
    } else {
      children["iloc"] = plain_iloc(
          {plain_iloc_item(1, {{layout.image_offset.value_or(data_start), image_length}}, layout.data_reference)});
      children["iinf"] = iinf({infe(1, "av01")});
    }
    children["iprp"] = box("iprp", {box("ipco", layout.ipco_children), ipma_box(layout.ipma_entries)});
    // Version and flags of the meta full box, both zero.
    Bytes meta_payload = u32(0);
    for (const std::string& name : layout.order)
      if (children.count(name)) append_bytes(meta_payload, children[name]);
    return concat({ftyp(), box("meta", meta_payload)});
  };
  // The 8 added here is the mdat box header. For example, a 200-byte ftyp+meta puts the image data
  // at offset 208.
  const std::size_t head = build(0).size();
  return concat({build(static_cast<std::uint32_t>(head + 8)),
                 box("mdat", layout.exif ? concat({image_data, exif_data}) : image_data)});
}

// Where meta lies in a file, plus its direct children as parsed boxes.
struct Layout {
  BoxRef meta;
  std::vector<BoxRef> children;
};

Layout layout_of(const Bytes& file) {
  Layout out;
  // value() throws if no meta exists, so only call this on files that have one.
  out.meta = find_box(file, 0, file.size(), fourcc("meta")).value();
  // Children start after the 4 version/flags bytes of the meta full box.
  out.children = parse_boxes(file, out.meta.payload_start + 4, out.meta.payload_end).value();
  return out;
}

std::vector<std::string> child_names(const Bytes& file) {
  std::vector<std::string> names;
  for (const BoxRef& b : layout_of(file).children) names.push_back(type_name(b));
  return names;
}

// Records a test failure rather than aborting when the child is missing, and returns an empty
// BoxRef so the caller's checks fail on their own.
BoxRef child(const Bytes& file, const std::string& name) {
  for (const BoxRef& b : layout_of(file).children)
    if (type_name(b) == name) return b;
  ADD_FAILURE() << "no " << name;
  return {};
}

// Item ID → (offset, length) of every extent of a plain iloc.
std::map<std::uint16_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> extents_of(const Bytes& file) {
  const BoxRef iloc = child(file, "iloc");
  std::map<std::uint16_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> out;
  // The 6 bytes skipped are version/flags (4), the offset/length size byte and the base-offset
  // size byte; the 16-bit item count follows.
  std::uint64_t p = iloc.payload_start + 6;
  const std::uint16_t count = *load_u16be(file, p);
  p += 2;
  for (int i = 0; i < count; ++i) {
    const std::uint16_t id = *load_u16be(file, p);
    // Each item is ID, data reference index, then extent count at +4; each extent is an offset and
    // a length of 4 bytes each.
    const std::uint16_t extents = *load_u16be(file, p + 4);
    p += 6;
    for (int e = 0; e < extents; ++e, p += 8) out[id].push_back({*load_u32be(file, p), *load_u32be(file, p + 4)});
  }
  return out;
}

// Joins all extents of one item. Any extent outside the file yields an empty result, so a wrong
// offset shows up as a mismatch rather than a crash.
Bytes item_bytes(const Bytes& file, std::uint16_t id) {
  Bytes out;
  auto extents = extents_of(file);
  for (auto [offset, length] : extents[id]) {
    auto part = slice(file, offset, length);
    if (!part) return {};
    append_bytes(out, *part);
  }
  return out;
}

ByteSpan span_of(const Bytes& b) { return b; }

// ---- make_box -------------------------------------------------------------------------------

TEST(MakeBox, WritesSizeTypeAndPayload) {
  auto made = make_box(fourcc("free"), text_bytes("abc"));
  ASSERT_TRUE(made);
  // 11 is the 8-byte header plus the 3 payload bytes.
  EXPECT_EQ(*made, concat({u32(11), text_bytes("free"), text_bytes("abc")}));
  // The size check comes before any copy, so a span over nothing stands in for a huge payload.
  const ByteSpan huge(static_cast<const std::uint8_t*>(nullptr), std::size_t{0xFFFF'FFF8});
  // 0xFFFFFFF8 plus the 8-byte header is 2^32, one past what the 32-bit size field can hold.
  expect_error(make_box(fourcc("mdat"), huge), integer_conversion);
}

// ---- ICC property ---------------------------------------------------------------------------

TEST(InsertIcc, WithoutAProfileTheFileComesBackUnchanged) {
  // Not a valid file at all, which proves that a missing payload returns the input before any
  // parsing.
  const Bytes junk = {1, 2, 3};
  EXPECT_EQ(insert_avif_icc_property(junk, std::nullopt).value(), junk);
  EXPECT_EQ(insert_avif_xmp_item(junk, std::nullopt).value(), junk);
}

TEST(InsertIcc, AppendsTheProfileAndMovesEveryExtent) {
  AvifLayout layout;
  layout.exif = true;
  const Bytes before = build_avif(layout);
  // Written into ipco as a colr box: 8 header bytes, "prof", then the 300 profile bytes.
  const Bytes profile(300, 0xAB);
  auto after = insert_avif_icc_property(before, span_of(profile));
  ASSERT_TRUE(after) << after.error().message;
  // 313 bytes: 312 for the colr box (profile + 12) and one for the new association index in the
  // primary's ipma entry.
  const std::uint64_t growth = profile.size() + 13;
  EXPECT_EQ(after->size(), before.size() + growth);
  EXPECT_EQ(layout_of(*after).meta.end - layout_of(*after).meta.start,
            layout_of(before).meta.end - layout_of(before).meta.start + growth);
  auto old_extents = extents_of(before);
  auto new_extents = extents_of(*after);
  // Since mdat follows meta, every extent offset must move by exactly the growth of meta.
  for (auto& [id, extents] : old_extents)
    for (std::size_t i = 0; i < extents.size(); ++i) EXPECT_EQ(new_extents[id][i].first, extents[i].first + growth);
  EXPECT_EQ(item_bytes(*after, 1), image_data);
  EXPECT_EQ(item_bytes(*after, 2), exif_data);
  EXPECT_EQ(child_names(*after), child_names(before));
  const auto grown = [&](const FourCC& name) {
    const auto length_in = [&](const Bytes& file) {
      const BoxRef iprp = child(file, "iprp");
      const BoxRef found = find_box(file, iprp.payload_start, iprp.payload_end, name).value();
      return found.end - found.start;
    };
    return length_in(*after) - length_in(before);
  };
  EXPECT_EQ(grown(fourcc("ipco")), profile.size() + 12);
  EXPECT_EQ(grown(fourcc("ipma")), 1u);

  // Three existing associations plus the new colr gives 4, and the colr is last.
  auto props = primary_item_properties(*after);
  ASSERT_TRUE(props);
  ASSERT_EQ(props->size(), 4u);
  EXPECT_EQ(type_name(props->back()), "colr");
  EXPECT_EQ(Bytes(after->begin() + props->back().payload_start, after->begin() + props->back().payload_end),
            concat({text_bytes("prof"), profile}));
  // An existing colr stays and the new one follows it.
  layout.ipco_children =
      concat({layout.ipco_children, box("colr", {text_bytes("nclx"), u16(1), u16(13), u16(6), u8(0x80)})});
  // The nclx colr is now the fourth ipco child, so the new ICC colr becomes property 5.
  auto second = insert_avif_icc_property(build_avif(layout), span_of(profile));
  ASSERT_TRUE(second);
  auto with_nclx = primary_item_properties(*second).value();
  EXPECT_EQ(with_nclx.size(), 4u);  // the old colr was not associated in this layout
  EXPECT_EQ(type_name(with_nclx.back()), "colr");
  // The payload is "prof" (4 bytes) plus the profile, which shows the new ICC colr, not the nclx
  // one, is last.
  EXPECT_EQ(with_nclx.back().payload_end - with_nclx.back().payload_start, profile.size() + 4);
}

TEST(InsertIcc, PropertyAndAssociationLimits) {
  const Bytes profile = text_bytes("icc");
  // Empty free boxes used as filler so the new property's index can be pushed to a chosen value.
  auto properties = [](int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) append_bytes(out, box("free", Bytes{}));
    return out;
  };
  AvifLayout layout;
  // With 126 existing properties the new colr is index 127, the largest a 7-bit index can hold.
  layout.ipco_children = properties(126);
  layout.ipma_entries = {ipma_entry(1, {1})};
  auto at_limit = insert_avif_icc_property(build_avif(layout), span_of(profile));
  ASSERT_TRUE(at_limit);
  const BoxRef ipma =
      find_box(*at_limit, child(*at_limit, "iprp").payload_start, child(*at_limit, "iprp").payload_end, fourcc("ipma"))
          .value();
  // The 8 skipped bytes are ipma version/flags and entry count. The entry is item 1 with 2
  // associations: index 1 and then 127 with the essential bit clear.
  EXPECT_EQ(Bytes(at_limit->begin() + ipma.payload_start + 8, at_limit->begin() + ipma.end),
            concat({u16(1), u8(2), u8(1), u8(127)}));
  // A 128th property would need index 128, beyond 7 bits, so the writer refuses with an error.
  layout.ipco_children = properties(127);
  expect_error(insert_avif_icc_property(build_avif(layout), span_of(profile)), "AVIFプロパティ数が上限を超えています");

  std::vector<std::uint8_t> many(254, 1);
  // The primary's entry holds 254 associations, so adding the colr brings it to 255, the most its
  // 8-bit count can hold.
  Bytes entry254 = concat({u16(1), u8(254), Bytes(many.begin(), many.end())});
  layout.ipco_children = properties(1);
  layout.ipma_entries = {entry254};
  auto full = insert_avif_icc_property(build_avif(layout), span_of(profile));
  ASSERT_TRUE(full);
  EXPECT_EQ(primary_item_properties(*full).value().size(), 255u);
  // Here the primary's entry holds one association, but another item's entry already holds 255;
  // the writer still refuses with this message.
  Bytes entry255 = concat({u16(7), u8(255), Bytes(255, 1)});
  layout.ipma_entries = {ipma_entry(1, {1}), entry255};
  expect_error(insert_avif_icc_property(build_avif(layout), span_of(profile)), "AVIF関連付け数超過");
}

TEST(InsertIcc, WithoutAnEntryForThePrimaryThePropertyStaysUnassociated) {
  AvifLayout layout;
  // Only item 5 has an ipma entry, not the primary item 1.
  layout.ipma_entries = {ipma_entry(5, {1})};
  const Bytes before = build_avif(layout);
  auto after = insert_avif_icc_property(before, span_of(text_bytes("icc")));
  ASSERT_TRUE(after);
  EXPECT_TRUE(primary_item_properties(*after).value().empty());
  const BoxRef ipco =
      find_box(*after, child(*after, "iprp").payload_start, child(*after, "iprp").payload_end, fourcc("ipco")).value();
  // The colr is still appended to ipco even though nothing refers to it.
  EXPECT_EQ(type_name(parse_boxes(*after, ipco.payload_start, ipco.payload_end).value().back()), "colr");
  EXPECT_EQ(item_bytes(*after, 1), image_data);
}

TEST(InsertIcc, AcceptsSixteenMebibytes) {
  // 16,777,216 is 2^24 bytes, the largest profile accepted; one byte more fails.
  const Bytes profile(16'777'216, 1);
  auto after = insert_avif_icc_property(build_avif({}), span_of(profile));
  ASSERT_TRUE(after);
  EXPECT_EQ(item_bytes(*after, 1), image_data);
  const Bytes too_large(16'777'217, 1);
  expect_error(insert_avif_icc_property(build_avif({}), span_of(too_large)), "ICCが大きすぎます");
}

// Swaps one meta child for new bytes and rebuilds meta's header with the new size. iloc offsets
// are not adjusted, so extents stay correct only when the replacement has the same length.
Bytes replace_child(const Bytes& file, const std::string& name, const Bytes& replacement) {
  const BoxRef old = child(file, name);
  const Layout l = layout_of(file);
  // Copying from payload_start keeps meta's version/flags bytes.
  Bytes meta_payload(file.begin() + l.meta.payload_start, file.begin() + old.start);
  append_bytes(meta_payload, replacement);
  meta_payload.insert(meta_payload.end(), file.begin() + old.end, file.begin() + l.meta.end);
  return concat({Bytes(file.begin(), file.begin() + l.meta.start), box("meta", meta_payload),
                 Bytes(file.begin() + l.meta.end, file.end())});
}

TEST(InsertIcc, RefusesWhatTheEncoderDoesNotWrite) {
  const Bytes plain = build_avif({});
  const Bytes props = AvifLayout{}.ipco_children;
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  AvifLayout external;
  // A nonzero data reference index makes the image item point outside this file.
  external.data_reference = 1;
  AvifLayout into_meta;
  // Offset 40 falls inside ftyp+meta, not in mdat.
  into_meta.image_offset = 40;
  AvifLayout far;
  // Moving this offset by any growth of 6 bytes or more passes 2^32, so the shift cannot be
  // stored.
  far.image_offset = 0xFFFF'FFFA;
  const std::vector<Case> cases = {
      {"ipma version 1",
       replace_child(plain, "iprp", box("iprp", {box("ipco", props), full_box("ipma", 1, 0, u32(0))})),
       "未対応のAVIF関連付けです"},
      {"ipma flags 1", replace_child(plain, "iprp", box("iprp", {box("ipco", props), full_box("ipma", 0, 1, u32(0))})),
       "未対応のAVIF関連付けです"},
      {"ipma under 4 bytes", replace_child(plain, "iprp", box("iprp", {box("ipco", props), box("ipma", u16(0))})),
       "未対応のAVIF関連付けです"},
      {"ipma without count", replace_child(plain, "iprp", box("iprp", {box("ipco", props), box("ipma", u32(0))})),
       "数値が途切れています"},
      {"entry cut off",
       replace_child(plain, "iprp", box("iprp", {box("ipco", props), full_box("ipma", 0, 0, {u32(1), u16(1)})})),
       "数値が途切れています"},
      {"associations past the box",
       replace_child(plain, "iprp",
                     box("iprp", {box("ipco", props), full_box("ipma", 0, 0, {u32(1), u16(1), u8(3), u8(1)})})),
       "AVIF関連付けが不正です"},
      {"iprp shrinks",
       replace_child(
           plain, "iprp",
           box("iprp", {box("ipco", props), full_box("ipma", 0, 0, {u32(1), ipma_entry(1, {1}), Bytes(40, 0)})})),
       "AVIFサイズ不正"},
      {"iloc version 1", replace_child(plain, "iloc", full_box("iloc", 1, 0, {u8(0x44), u8(0), u16(0)})),
       "未対応のAVIFデータ位置です"},
      {"iloc 8-byte offsets", replace_child(plain, "iloc", full_box("iloc", 0, 0, {u8(0x88), u8(0), u16(0)})),
       "未対応のAVIFデータ位置です"},
      {"iloc under 6 bytes", replace_child(plain, "iloc", full_box("iloc", 0, 0, u8(0x44))),
       "未対応のAVIFデータ位置です"},
      {"offset zero", replace_child(plain, "iloc", plain_iloc({plain_iloc_item(1, {{0, 1}})})),
       "AVIFデータ位置が不正です"},
      {"length cut off",
       replace_child(plain, "iloc",
                     full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(1), u16(1), u16(0), u16(1), u32(0xFFFF'FF00)})),
       "数値が途切れています"},
      {"external data", build_avif(external), "外部AVIFデータは非対応です"},
      {"extent inside meta", build_avif(into_meta), "AVIFデータ位置が不正です"},
      {"offset beyond 32 bits", build_avif(far), integer_conversion},
      {"no iprp", concat({ftyp(), meta({hdlr(), pitm(1)})}), "必要な画像ボックスがありません"},
      {"no ipco", replace_child(plain, "iprp", box("iprp", ipma_box({}))), "必要な画像ボックスがありません"},
      {"no pitm", concat({ftyp(), meta({hdlr()})}), "必要な画像ボックスがありません"},
      {"no meta", ftyp(), "必要な画像ボックスがありません"},
      {"broken box", concat({ftyp(), u32(99), text_bytes("meta")}), "ボックス長が不正です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(insert_avif_icc_property(c.file, span_of(text_bytes("icc"))), c.message);
  }
  // An offset into idat inside meta is refused by both writers.
  const Bytes with_idat = replace_child(plain, "hdlr", concat({hdlr(), box("idat", text_bytes("data"))}));
  const BoxRef idat = child(with_idat, "idat");
  const Bytes into_idat = replace_child(
      with_idat, "iloc", plain_iloc({plain_iloc_item(1, {{static_cast<std::uint32_t>(idat.payload_start), 4}})}));
  expect_error(insert_avif_icc_property(into_idat, span_of(text_bytes("icc"))), "AVIFデータ位置が不正です");
  expect_error(insert_avif_xmp_item(into_idat, span_of(text_bytes("xmp"))), "iloc位置が不正です");
}

TEST(InsertIcc, LongHeadersStillLeaveTheDataFindable) {
  // A meta box written with a 64-bit size field shrinks by 8 bytes when rewritten; the offsets
  // must follow the actual growth.
  const Bytes plain = build_avif({});
  const Layout l = layout_of(plain);
  // Size field 1 means a 64-bit size follows the type, making the header 16 bytes, so the box
  // grows by 8.
  Bytes long_meta = concat({u32(1), text_bytes("meta"), u64(l.meta.end - l.meta.start + 8)});
  long_meta.insert(long_meta.end(), plain.begin() + l.meta.payload_start, plain.begin() + l.meta.end);
  Bytes file = concat(
      {Bytes(plain.begin(), plain.begin() + l.meta.start), long_meta, Bytes(plain.begin() + l.meta.end, plain.end())});
  // Move the extent by the 8 bytes the longer header added.
  const BoxRef iloc = child(file, "iloc");
  // The first extent offset sits 14 bytes into iloc's payload: 4 version/flags, 2 size bytes, 2
  // for the count, then ID, data reference and extent count of 2 bytes each.
  store_u32(file, iloc.payload_start + 14, *load_u32be(file, iloc.payload_start + 14) + 8, Endian::big);
  ASSERT_EQ(item_bytes(file, 1), image_data);
  auto icc = insert_avif_icc_property(file, span_of(text_bytes("icc")));
  ASSERT_TRUE(icc);
  EXPECT_EQ(item_bytes(*icc, 1), image_data);
  auto xmp = insert_avif_xmp_item(file, span_of(text_bytes("<xmp/>")));
  ASSERT_TRUE(xmp);
  EXPECT_EQ(item_bytes(*xmp, 1), image_data);
  // The outer value() unwraps the result and the inner one unwraps the optional packet, so a
  // missing XMP item fails the test.
  EXPECT_EQ(read_heif_xmp(*xmp).value().value(), text_bytes("<xmp/>"));
}

// ---- XMP item -------------------------------------------------------------------------------

TEST(InsertXmp, AddsAnItemAfterTheExifItem) {
  AvifLayout layout;
  layout.exif = true;
  const Bytes before = build_avif(layout);
  const Bytes packet = text_bytes("<x:xmpmeta>packet</x:xmpmeta>");
  auto after = insert_avif_xmp_item(before, span_of(packet));
  ASSERT_TRUE(after) << after.error().message;
  const auto grow = [&](const std::string& name) {
    const BoxRef a = child(*after, name), b = child(before, name);
    return (a.end - a.start) - (b.end - b.start);
  };
  // New infe (version 2): 12 header bytes, ID 2, protection 2, "mime" 4, "XMP" with its null 4,
  // "application/rdf+xml" with its null 20, and 1 for the empty encoding, which is 45.
  EXPECT_EQ(grow("iinf"), 45u);
  // A cdsc entry: 8-byte header, from-ID, a reference count of 1 and one to-ID, 2 bytes each,
  // which is 14.
  EXPECT_EQ(grow("iref"), 14u);
  // One iloc item: ID, data reference and extent count of 2 bytes each, plus a 4-byte offset and
  // length, which is 14.
  EXPECT_EQ(grow("iloc"), 14u);
  auto old_extents = extents_of(before);
  auto new_extents = extents_of(*after);
  // 45 + 14 + 14 = 73, so the existing extents move by the growth of meta.
  EXPECT_EQ(new_extents[1][0].first, old_extents[1][0].first + 73);
  EXPECT_EQ(new_extents[2][0].first, old_extents[2][0].first + 73);
  ASSERT_EQ(new_extents[3].size(), 1u);
  // The packet goes into a new mdat appended to the file: 73 bytes of growth plus the 8-byte
  // header of that mdat gives 81.
  EXPECT_EQ(new_extents[3][0],
            std::make_pair(static_cast<std::uint32_t>(before.size() + 81), static_cast<std::uint32_t>(packet.size())));
  EXPECT_EQ(item_bytes(*after, 1), image_data);
  EXPECT_EQ(item_bytes(*after, 2), exif_data);
  EXPECT_EQ(item_bytes(*after, 3), packet);
  EXPECT_EQ(Bytes(after->end() - static_cast<std::ptrdiff_t>(packet.size() + 8), after->end()), box("mdat", packet));
  EXPECT_EQ(read_heif_xmp(*after).value().value(), packet);
  EXPECT_TRUE(heif_has_metadata_item(*after, true).value());
  EXPECT_TRUE(heif_has_metadata_item(*after, false).value());
  const BoxRef new_iinf = child(*after, "iinf");
  // The version-0 iinf entry count, two bytes after version/flags, rises from 2 to 3.
  EXPECT_EQ(load_u16be(*after, new_iinf.payload_start + 4), 3);
  EXPECT_EQ(
      Bytes(after->begin() + static_cast<std::ptrdiff_t>(new_iinf.end - 45), after->begin() + new_iinf.end),
      full_box("infe", 2, 0, {u16(3), u16(0), text_bytes("mime"), cstr("XMP"), cstr("application/rdf+xml"), u8(0)}));
}

TEST(InsertXmp, WithoutIrefAddsOneAsTheLastChild) {
  AvifLayout layout;
  // Same file without an iref child, so the XMP writer must create one.
  layout.order = {"hdlr", "pitm", "iloc", "iinf", "iprp"};
  const Bytes before = build_avif(layout);
  auto after = insert_avif_xmp_item(before, span_of(text_bytes("xmp")));
  ASSERT_TRUE(after);
  EXPECT_EQ(child_names(*after), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iprp", "iref"}));
  const BoxRef new_iref = child(*after, "iref");
  EXPECT_EQ(Bytes(after->begin() + new_iref.start, after->begin() + new_iref.end), iref({cdsc(2, {1})}));
  // 45 for infe, 14 for iloc and 26 for the new iref (12 full-box header bytes plus a 14-byte
  // cdsc) gives 85.
  EXPECT_EQ(extents_of(*after)[1][0].first, extents_of(before)[1][0].first + 85);
  // The new XMP item takes ID 2, one past the only item. Its data start after the 85 bytes of
  // growth and the 8-byte header of the appended mdat.
  EXPECT_EQ(extents_of(*after)[2][0].first, before.size() + 93);
  EXPECT_EQ(read_heif_xmp(*after).value().value(), text_bytes("xmp"));
}

TEST(InsertXmp, MovesIrefToTheEndAndTheIccWriterKeepsTheOrder) {
  AvifLayout layout;
  layout.exif = true;
  const Bytes before = build_avif(layout);
  EXPECT_EQ(child_names(before), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}));
  auto xmp = insert_avif_xmp_item(before, span_of(text_bytes("x")));
  ASSERT_TRUE(xmp);
  // After the XMP writer runs, iref moves from before iprp to the last child of meta.
  EXPECT_EQ(child_names(*xmp), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iprp", "iref"}));
  auto icc = insert_avif_icc_property(before, span_of(text_bytes("icc")));
  ASSERT_TRUE(icc);
  // The ICC writer changes only iprp and leaves the child order alone.
  EXPECT_EQ(child_names(*icc), child_names(before));
}

TEST(InsertXmp, BothWritersTogetherReadBack) {
  AvifLayout layout;
  layout.exif = true;
  const Bytes profile(1000, 7);
  const Bytes packet(5000, 'p');
  auto icc = insert_avif_icc_property(build_avif(layout), span_of(profile));
  ASSERT_TRUE(icc);
  // The ICC output is fed straight into the XMP writer, so the second writer must handle the first
  // writer's changed sizes and offsets.
  auto both = insert_avif_xmp_item(std::move(*icc), span_of(packet));
  ASSERT_TRUE(both);
  EXPECT_EQ(read_heif_xmp(*both).value().value(), packet);
  auto props = primary_item_properties(*both).value();
  // Skips the 4-byte "prof" type to compare only the profile bytes.
  EXPECT_EQ(Bytes(both->begin() + props.back().payload_start + 4, both->begin() + props.back().payload_end), profile);
  EXPECT_EQ(item_bytes(*both, 1), image_data);
  EXPECT_EQ(item_bytes(*both, 2), exif_data);
}

TEST(InsertXmp, AcceptsSixteenMebibytes) {
  // Same 2^24-byte ceiling as for ICC, with its own message.
  const Bytes packet(16'777'216, 'x');
  auto after = insert_avif_xmp_item(build_avif({}), span_of(packet));
  ASSERT_TRUE(after);
  EXPECT_EQ(read_heif_xmp(*after).value().value().size(), packet.size());
  const Bytes too_large(16'777'217, 'x');
  expect_error(insert_avif_xmp_item(build_avif({}), span_of(too_large)), "XMPが大きすぎます");
}

TEST(InsertXmp, RefusesWhatTheEncoderDoesNotWrite) {
  AvifLayout exif_layout;
  exif_layout.exif = true;
  const Bytes plain = build_avif(exif_layout);
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  AvifLayout external;
  // Any nonzero data reference index is refused; 2 is used here where the ICC test used 1.
  external.data_reference = 2;
  AvifLayout into_meta;
  into_meta.image_offset = 40;
  AvifLayout far;
  far.image_offset = 0xFFFF'FFFA;
  // 0xFFFF items already fill the 16-bit iloc count, so one more cannot be counted.
  Bytes many_items = concat({u8(0x44), u8(0), u16(0xFFFF)});
  for (int i = 0; i < 0xFFFF; ++i) append_bytes(many_items, concat({u16(9), u16(0), u16(0)}));
  const std::vector<Case> cases = {
      {"no iinf", concat({ftyp(), meta({hdlr(), pitm(1), plain_iloc({})})}), "iinfがありません"},
      {"iinf version 1", replace_child(plain, "iinf", full_box("iinf", 1, 0, {u32(0)})), "未対応のiinfです"},
      {"iinf under 4 bytes", replace_child(plain, "iinf", box("iinf", u16(0))), "未対応のiinfです"},
      {"iinf without count", replace_child(plain, "iinf", box("iinf", u32(0))), "数値が途切れています"},
      {"infe version 3",
       replace_child(plain, "iinf",
                     iinf({infe(1, "av01"), full_box("infe", 3, 0, {u32(2), u16(0), text_bytes("Exif"), u8(0)})})),
       "未対応のinfeです"},
      {"empty infe", replace_child(plain, "iinf", iinf({infe(1, "av01"), box("infe", Bytes{})})), "未対応のinfeです"},
      {"other entry box", replace_child(plain, "iinf", iinf({box("free", u32(0x02000000))})), "数値が途切れています"},
      {"infe without id", replace_child(plain, "iinf", iinf({full_box("infe", 2, 0, u8(0))})), "数値が途切れています"},
      {"item ID 65535 taken", replace_child(plain, "iinf", iinf({infe(0xFFFF, "av01")})), integer_conversion},
      {"entry count full", replace_child(plain, "iinf", full_box("iinf", 0, 0, {u16(0xFFFF), infe(1, "av01")})),
       integer_conversion},
      {"primary above 16 bits", replace_child(plain, "pitm", full_box("pitm", 1, 0, u32(0x10000))), integer_conversion},
      {"iref version 1", replace_child(plain, "iref", full_box("iref", 1, 0, Bytes{})), "未対応のirefです"},
      {"iref under 4 bytes", replace_child(plain, "iref", box("iref", u8(0))), "未対応のirefです"},
      {"iloc version 1", replace_child(plain, "iloc", full_box("iloc", 1, 0, {u8(0x44), u8(0), u16(0)})),
       "未対応のilocです"},
      {"iloc base offsets", replace_child(plain, "iloc", full_box("iloc", 0, 0, {u8(0x44), u8(0x40), u16(0)})),
       "未対応のilocです"},
      {"no iloc", concat({ftyp(), meta({hdlr(), pitm(1), iinf({infe(1, "av01")})})}), "未対応のilocです"},
      {"iloc items cut off", replace_child(plain, "iloc", full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(1), u16(1)})),
       "数値が途切れています"},
      {"iloc item count full", replace_child(plain, "iloc", full_box("iloc", 0, 0, many_items)), integer_conversion},
      {"external data", build_avif(external), "外部データは非対応です"},
      {"extent inside meta", build_avif(into_meta), "iloc位置が不正です"},
      {"offset beyond 32 bits", build_avif(far), integer_conversion},
      {"no meta", ftyp(), "必要な画像ボックスがありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(insert_avif_xmp_item(c.file, span_of(text_bytes("xmp"))), c.message);
  }
}

// A box whose size field is 0 runs to the end of its list; anything appended after it would
// be read as part of it.
Bytes with_open_ended_box(Bytes file, const BoxRef& box) {
  store_u32(file, box.start, 0, Endian::big);
  return file;
}

// Last box of the list in the given range; value() throws if the range does not parse.
BoxRef last_box(const Bytes& file, std::uint64_t start, std::uint64_t end) {
  return parse_boxes(file, start, end).value().back();
}

TEST(AppendingWriters, RefuseAListEndingInABoxThatRunsToTheEnd) {
  const std::string message = "末尾まで続くボックスの後には追加できません";
  AvifLayout exif_layout;
  exif_layout.exif = true;
  const Bytes plain = build_avif(exif_layout);
  const BoxRef iprp = child(plain, "iprp");
  const BoxRef ipco = parse_boxes(plain, iprp.payload_start, iprp.payload_end).value().front();
  const BoxRef iinf_box = child(plain, "iinf");
  const BoxRef iref_box = child(plain, "iref");
  // iprp is the last child of meta in this layout, so making it open-ended blocks adding a child
  // after it.
  ASSERT_EQ(child_names(plain).back(), "iprp");

  // The ICC writer appends its colr after ipco's last property, so an open-ended last property
  // must be refused.
  const Bytes last_property = with_open_ended_box(plain, last_box(plain, ipco.payload_start, ipco.payload_end));
  expect_error(insert_avif_icc_property(last_property, span_of(text_bytes("icc"))), message);

  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> xmp_cases = {
      {"last infe", with_open_ended_box(plain, last_box(plain, iinf_box.payload_start + 6, iinf_box.payload_end))},
      {"last reference", with_open_ended_box(plain, last_box(plain, iref_box.payload_start + 4, iref_box.payload_end))},
      {"last child of meta", with_open_ended_box(plain, iprp)},
      {"last box of the file", with_open_ended_box(plain, last_box(plain, 0, plain.size()))},
  };
  for (const Case& c : xmp_cases) {
    SCOPED_TRACE(c.name);
    // The open-ended box is still read as before, so the layout itself is sound.
    ASSERT_TRUE(read_heif_exif_item(c.file));
    expect_error(insert_avif_xmp_item(c.file, span_of(text_bytes("xmp"))), message);
  }
}

TEST(InsertXmp, NewEntryFollowsTheLastItemOfIloc) {
  // Bytes after the items stay after them, so the new entry is read as an item.
  const Bytes plain = build_avif({});
  const BoxRef iloc = child(plain, "iloc");
  Bytes padded_payload(plain.begin() + iloc.payload_start, plain.begin() + iloc.end);
  // Four bytes after the last item, which a reader of this iloc skips.
  append_bytes(padded_payload, Bytes(4, 0xEE));
  Bytes file = replace_child(plain, "iloc", box("iloc", padded_payload));
  const BoxRef new_iloc = child(file, "iloc");
  // The padded iloc is 4 bytes longer, so meta grows by 4 and the image extent must move by 4 to
  // stay correct.
  store_u32(file, new_iloc.payload_start + 14, *load_u32be(file, new_iloc.payload_start + 14) + 4, Endian::big);
  ASSERT_EQ(item_bytes(file, 1), image_data);
  auto after = insert_avif_xmp_item(file, span_of(text_bytes("xmp")));
  ASSERT_TRUE(after);
  EXPECT_EQ(read_heif_xmp(*after).value().value(), text_bytes("xmp"));
  EXPECT_EQ(item_bytes(*after, 1), image_data);
}

// ---- real files -----------------------------------------------------------------------------

class RealAvif : public ::testing::TestWithParam<bool> {};  // parameter: with an alpha item

TEST_P(RealAvif, LibavifWritesThePlainLayout) {
  const Bytes tiff = concat({text_bytes("MM"), u8(0), u8(42), u32(8), u16(0), u32(0)});
  // The last argument selects an alpha item, so both layouts are checked.
  const Bytes avif = encode_test_avif(24, 16, &tiff, GetParam());
  ASSERT_FALSE(avif.empty());
  EXPECT_EQ(child_names(avif), (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}));
  const BoxRef iloc = child(avif, "iloc");
  // Version 0, flags 0, 4-byte offsets and lengths and no base offset, the plain form the writers
  // require.
  EXPECT_EQ(Bytes(avif.begin() + iloc.payload_start, avif.begin() + iloc.payload_start + 6),
            (Bytes{0, 0, 0, 0, 0x44, 0}));
  // Version and flags of iinf and iref must be zero, the only forms the XMP writer accepts.
  for (const char* name : {"iinf", "iref"}) EXPECT_EQ(load_u32be(avif, child(avif, name).payload_start), 0u) << name;
  const BoxRef iprp = child(avif, "iprp");
  const BoxRef ipma = find_box(avif, iprp.payload_start, iprp.payload_end, fourcc("ipma")).value();
  EXPECT_EQ(load_u32be(avif, ipma.payload_start), 0u);
  const auto top_level = parse_boxes(avif, 0, avif.size()).value();
  // No top-level box uses a 64-bit size, so each header is exactly 8 bytes.
  for (const BoxRef& b : top_level) EXPECT_EQ(b.payload_start - b.start, 8u);
}

TEST_P(RealAvif, MetadataSurvivesAndIsSeenByOtherTools) {
  const Bytes tiff = concat({text_bytes("MM"), u8(0), u8(42), u32(8), u16(0), u32(0)});
  const Bytes avif = encode_test_avif(24, 16, &tiff, GetParam());
  ASSERT_FALSE(avif.empty());
  const Bytes profile = test::srgb_profile_bytes();
  const std::string packet_text =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='TosvikRoundTrip'/></rdf:RDF></x:xmpmeta>"
      "<?xpacket end='w'?>";
  const Bytes packet = text_bytes(packet_text);
  auto icc = insert_avif_icc_property(avif, span_of(profile));
  ASSERT_TRUE(icc) << icc.error().message;
  auto both = insert_avif_xmp_item(std::move(*icc), span_of(packet));
  ASSERT_TRUE(both) << both.error().message;

  // The decoder must still find the image, the alpha item if any, and both new payloads.
  const AvifDecodeCheck decoded = decode_with_libavif(*both);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.alpha, GetParam());
  EXPECT_EQ(decoded.width, 24u);
  EXPECT_EQ(decoded.height, 16u);
  EXPECT_EQ(decoded.icc, profile);
  EXPECT_EQ(decoded.xmp, packet);

  auto props = primary_item_properties(*both).value();
  EXPECT_EQ(Bytes(both->begin() + props.back().payload_start + 4, both->begin() + props.back().payload_end), profile);
  EXPECT_EQ(read_heif_xmp(*both).value().value(), packet);
  // The Exif item holds a 4-byte zero offset prefix ahead of the TIFF data given to the encoder.
  EXPECT_EQ(read_heif_exif_item(*both).value().value(), concat({u32(0), tiff}));

  const testing::TempFile written(GetParam() ? "alpha.avif" : "opaque.avif", *both);
  const std::string path = written.path();
  // Checks against outside tools run only when the tool is installed, so the test still passes
  // without them.
  if (testing::tool_available("avifdec")) {
    const std::string info = testing::run_command("avifdec --info '" + path + "' 2>&1").output;
    EXPECT_NE(info.find("ICC Profile    : Present (" + std::to_string(profile.size()) + " bytes)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("XMP Metadata   : Present (" + std::to_string(packet.size()) + " bytes)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Resolution     : 24x16"), std::string::npos) << info;
  }
  if (testing::tool_available("exiftool")) {
    const std::string tags =
        testing::run_command("exiftool -s -ProfileDescription -CreatorTool '" + path + "' 2>&1").output;
    EXPECT_NE(tags.find("ProfileDescription"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TosvikRoundTrip"), std::string::npos) << tags;
    const std::string warnings = testing::run_command("exiftool -s -Warning -Error '" + path + "' 2>&1").output;
    // Any warning or error printed by exiftool about the file fails the test.
    EXPECT_EQ(warnings, "") << warnings;
  }
}

// Runs each RealAvif test twice: without and with an alpha item.
INSTANTIATE_TEST_SUITE_P(OpaqueAndAlpha, RealAvif, ::testing::Bool());

}  // namespace
}  // namespace tosvik
