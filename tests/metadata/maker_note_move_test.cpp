// Maker notes carried by the EXIF writer to a new place: each layout's values read the same
// afterwards, and a note that cannot be carried whole is not written at all.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/camera_samples.hpp"
#include "metadata/exif_fields.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/maker_note_move.hpp"
#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::TiffBuilder;
using test::TiffEntry;

constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint16_t kTagOffsetSchema = 0xEA1D;
constexpr std::uint32_t kNoteAt = 200;  // where the notes lie in the source EXIF data
constexpr std::size_t kSourceSize = 1200;

// One entry of a note's directory: a value of its own at a position in the note, or held in the
// value field.
struct NoteEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::optional<std::uint64_t> at;  // the position in the note the offset names
  std::uint32_t inline_value = 0;
};

struct NoteDirectory {
  std::uint64_t at;
  std::vector<NoteEntry> entries;
  std::optional<Endian> order = std::nullopt;  // a directory in an order of its own
};

// What a note holds where, and how its offsets count.
struct NoteLayout {
  std::string_view header;
  std::vector<NoteDirectory> directories;  // the first is the note's own
  std::vector<std::pair<std::uint64_t, std::string_view>> texts;
  std::uint32_t count;                             // the note's declared count
  bool absolute = true;                            // offsets from the start of the data, or from `base` in the note
  std::uint64_t base = 0;                          // for note-relative offsets
  bool footer = false;                             // a Canon footer in the last 8 bytes of the count
  std::optional<Endian> own_order = std::nullopt;  // a note in an order of its own
  // How far an editor moved the note without fixing its offsets or its footer.
  std::int64_t displaced = 0;
  std::optional<std::int32_t> offset_schema = std::nullopt;  // the Exif IFD's OffsetSchema
};

// Where the offsets place the note's first byte.
std::uint64_t origin_of(const NoteLayout& layout, std::uint64_t note_at) {
  return note_at - static_cast<std::uint64_t>(layout.displaced);
}

std::uint64_t offset_value(const NoteLayout& layout, std::uint64_t note_at, std::uint64_t position) {
  return layout.absolute ? origin_of(layout, note_at) + position : position - layout.base;
}

void build_note(TiffBuilder& b, Endian order, const NoteLayout& layout) {
  b.bytes(kNoteAt, text_as_bytes(layout.header));
  for (const NoteDirectory& directory : layout.directories) {
    std::vector<TiffEntry> entries;
    for (const NoteEntry& e : directory.entries) {
      const std::uint32_t value = e.at ? static_cast<std::uint32_t>(offset_value(layout, kNoteAt, *e.at))
                                       : e.inline_value;
      entries.push_back({e.tag, e.type, e.count, value, {}});
    }
    const std::uint64_t at = kNoteAt + directory.at;
    if (directory.order.value_or(order) == order) {
      b.ifd(at, entries);
      continue;
    }
    TiffBuilder own(*directory.order, kSourceSize);
    own.ifd(at, entries);
    b.bytes(at, ByteSpan(own.tiff()).subspan(at, 2 + 12 * entries.size() + 4));
  }
  for (const auto& [at, text] : layout.texts) b.bytes(kNoteAt + at, text_as_bytes(text));
  if (layout.footer) {
    const std::uint64_t at = kNoteAt + layout.count - 8;
    b.bytes(at, text_as_bytes(order == Endian::little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4)));
    b.put_u32(at + 4, static_cast<std::uint32_t>(origin_of(layout, kNoteAt)));
  }
}

// IFD0 with Make, an Exif IFD holding the note only.
Bytes source_with_note(Endian order, std::string_view make, const NoteLayout& layout) {
  TiffBuilder b(order, kSourceSize);
  b.ifd(8, {TiffEntry{0x010F, 2, static_cast<std::uint32_t>(make.size() + 1), 100, {}}, test::long_entry(0x8769, 150)});
  b.bytes(100, text_as_bytes(make));
  std::vector<TiffEntry> exif{TiffEntry{kTagMakerNote, 7, layout.count, kNoteAt, {}}};
  if (layout.offset_schema) {
    exif.push_back({kTagOffsetSchema, 9, 1, static_cast<std::uint32_t>(*layout.offset_schema), {}});
  }
  b.ifd(150, exif);
  if (layout.own_order && *layout.own_order != order) {
    TiffBuilder own(*layout.own_order, kSourceSize);
    build_note(own, *layout.own_order, layout);
    b.bytes(kNoteAt, ByteSpan(own.tiff()).subspan(kNoteAt));
  } else {
    build_note(b, order, layout);
  }
  return b.tiff();
}

// The note's value of `tag` in the directory at `directory`, read as the layout says, from the
// data it lies in; `displaced` is how far it lies from where its offsets place it.
std::optional<Bytes> note_value(ByteSpan data, std::uint64_t note_at, Endian order, const NoteLayout& layout,
                                std::uint64_t directory, std::uint16_t tag, std::int64_t displaced = 0) {
  const auto count = load_u16(data, note_at + directory, order);
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = note_at + directory + 2 + 12 * i;
    if (load_u16(data, entry, order) != tag) continue;
    const std::uint16_t type = *load_u16(data, entry + 2, order);
    const std::uint64_t n = *load_u32(data, entry + 4, order) * ((type == 4 || type == 13) ? 4u : 1u);
    if (n <= 4) return Bytes(data.begin() + entry + 8, data.begin() + entry + 8 + n);
    const std::uint64_t offset = *load_u32(data, entry + 8, order);
    const std::uint64_t at = layout.absolute ? offset + displaced : note_at + layout.base + offset;
    const auto value = slice(data, at, n);
    if (!value) return std::nullopt;
    return Bytes(value->begin(), value->end());
  }
  return std::nullopt;
}

struct Probe {
  std::uint64_t directory;
  std::uint16_t tag;
  std::optional<std::string_view> text;        // nothing: no value is carried
  std::optional<Endian> order = std::nullopt;  // of a directory in an order of its own
};

struct LayoutCase {
  const char* what;
  std::string_view make;
  NoteLayout layout;
  std::vector<Probe> probes;
};

// The rebuilt data with the note moved: its offset there, and the data.
struct Rebuilt {
  Bytes data;
  ExifField note;
  bool offset_schema = false;
};

std::optional<Rebuilt> rebuild(const Bytes& source) {
  const auto read = read_exif_fields(source, ExifScope::first_picture);
  if (!read) return std::nullopt;
  auto written = write_exif_fields(read->fields, read->order, 65527);
  if (!written || !*written) return std::nullopt;
  Rebuilt out{std::move(**written), {}};
  const auto again = read_exif_fields(out.data, ExifScope::first_picture);
  if (!again) return std::nullopt;
  for (const ExifField& field : again->fields) {
    if (field.tag == kTagMakerNote) out.note = field;
    if (field.tag == kTagOffsetSchema) out.offset_schema = true;
  }
  return out;
}

const char kSubValue[] = "SUB:VALUE";

std::vector<LayoutCase> layout_cases() {
  constexpr std::uint16_t kAscii = 2;
  constexpr std::uint16_t kLong = 4;
  constexpr std::uint16_t kUndefined = 7;
  constexpr std::uint16_t kIfd = 13;
  return {
      {"Sony, no signature, a preview pointing past the data",
       "SONY",
       {"",
        {{0, {{0x0001, kAscii, 10, 40}, {0x2001, kUndefined, 5000, 100000}, {0x2002, kAscii, 9, 60}}}},
        {{40, "IMG:TEST1"}, {60, "20:33:53"}},
        80},
       {{0, 0x0001, "IMG:TEST1"}, {0, 0x2002, "20:33:53"}, {0, 0x2001, std::nullopt}}},
      {"Casio type 2, after a 6-byte signature",
       "CASIO COMPUTER CO.,LTD",
       {std::string_view("QVC\0\0\0", 6), {{6, {{0x0001, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 60},
       {{6, 0x0001, "IMG:TEST1"}}},
      {"Pentax, after \"AOC\\0\" and a byte order, a preview start held in the value field",
       "PENTAX Corporation",
       {std::string_view("AOC\0II", 6),
        {{6, {{0x0003, kLong, 1, {}, 4}, {0x0004, kLong, 1, 60}, {0x0005, kAscii, 10, 48}}}},
        {{48, "IMG:TEST1"}, {60, "JPEG"}},
        64,
        true,
        0,
        false,
        Endian::little},
       {{6, 0x0005, "IMG:TEST1"}}},
      {"Olympus, after \"OLYMP\\0\", sub-directories past its count",
       "OLYMPUS IMAGING CORP.",
       {std::string_view("OLYMP\0\1\0", 8),
        {{8, {{0x0200, kAscii, 10, 40}, {0x2010, kLong, 1, 60}}}, {60, {{0x0100, kAscii, 10, 80}}}},
        {{40, "IMG:TEST1"}, {80, kSubValue}},
        56},
       {{8, 0x0200, "IMG:TEST1"}, {60, 0x0100, kSubValue}}},
      {"Olympus, after \"OLYMPUS\\0II\", offsets from its start, a sub-directory of the IFD type past its count",
       "OLYMPUS IMAGING CORP.",
       {std::string_view("OLYMPUS\0II\3\0", 12),
        {{12, {{0x0200, kAscii, 10, 40}, {0x2020, 13, 1, 60}}}, {60, {{0x0100, kAscii, 10, 80}}}},
        {{40, "IMG:TEST1"}, {80, kSubValue}},
        56,
        false,
        0,
        false,
        Endian::little},
       {{12, 0x0200, "IMG:TEST1"}, {60, 0x0100, kSubValue}}},
      {"Canon, with its footer",
       "Canon",
       {"", {{0, {{0x0006, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 64, true, 0, true},
       {{0, 0x0006, "IMG:TEST1"}}},
      {"Panasonic, after a 12-byte signature",
       "Panasonic",
       {std::string_view("Panasonic\0\0\0", 12), {{12, {{0x0001, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 60},
       {{12, 0x0001, "IMG:TEST1"}}},
      // Cameras of this make start a value inside the directory's last entry, whose value is no
      // offset: those bytes are carried as they stand.
      {"Panasonic, a value that begins inside its directory's last entry",
       "Panasonic",
       {std::string_view("Panasonic\0\0\0", 12),
        {{12, {{0x0001, kAscii, 10, 36}, {0x0002, kUndefined, 4, {}, 0}}}},
        {{36, "IMG:TEST1"}},
        60},
       {{12, 0x0001, "IMG:TEST1"}}},
      {"a maker no layout covers, after a 12-byte signature",
       "Nameless",
       {std::string_view("NAMELESS\0\0\0\0", 12), {{12, {{0x0001, kAscii, 10, 32}}}}, {{32, "IMG:TEST1"}}, 60},
       {{12, 0x0001, "IMG:TEST1"}}},
      {"Sigma, after a 10-byte signature",
       "SIGMA",
       {std::string_view("SIGMA\0\0\0\1\0", 10), {{10, {{0x0001, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 60},
       {{10, 0x0001, "IMG:TEST1"}}},
      {"Ricoh, a camera-information block holding a big-endian IFD",
       "RICOH",
       {std::string_view("Ricoh\0\0\0", 8),
        {{8, {{0x0001, kAscii, 10, 40}, {0x2001, kUndefined, 60, 52}}}, {72, {{0x0004, kAscii, 10, 100}}, Endian::big}},
        {{40, "IMG:TEST1"}, {52, "[Ricoh Camera Info]"}, {100, kSubValue}},
        112},
       {{8, 0x0001, "IMG:TEST1"}, {72, 0x0004, kSubValue, Endian::big}}},
      {"Ricoh Caplio RR1, the block's offsets counted from its first byte",
       "RICOH",
       {std::string_view("Ricoh\0\0\0", 8),
        {{8, {{0x0001, kAscii, 10, 40}, {0x2001, kUndefined, 60, 52}}},
         {72, {{0x0004, kAscii, 10, {}, 48}}, Endian::big}},
        {{40, "IMG:TEST1"}, {52, "[Ricoh Camera Info]"}, {100, kSubValue}},
        112},
       {{8, 0x0001, "IMG:TEST1"}}},
      {"Nikon type 3, offsets from its own TIFF header",
       "NIKON CORPORATION",
       {std::string_view("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18),
        {{18, {{0x0001, kAscii, 10, 40}}}},
        {{40, "IMG:TEST1"}},
        60,
        false,
        10,
        false,
        Endian::big},
       {{18, 0x0001, "IMG:TEST1"}}},
      {"Sony, the Minolta-style camera settings (0xB028) with a preview start past the data",
       "SONY",
       {"",
        {{0, {{0x0001, kAscii, 10, 40}, {0xB028, kLong, 1, 60}}},
         {60, {{0x0010, kAscii, 10, 110}, {0x0088, kLong, 1, {}, 100000}, {0x0089, kLong, 1, {}, 5000}}}},
        {{40, "IMG:TEST1"}, {110, kSubValue}},
        130},
       {{0, 0x0001, "IMG:TEST1"}, {60, 0x0010, kSubValue}}},
      {"Nikon type 3, NikonScanIFD (0x0E10) past its count",
       "NIKON CORPORATION",
       {std::string_view("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18),
        {{18, {{0x0001, kAscii, 10, 48}, {0x0E10, kLong, 1, 64}}}, {64, {{0x0001, kAscii, 10, 90}}}},
        {{48, "IMG:TEST1"}, {90, kSubValue}},
        60,
        false,
        10,
        false,
        Endian::big},
       {{18, 0x0001, "IMG:TEST1"}, {64, 0x0001, kSubValue}}},
      {"OM System, a sub-directory's own tag that is numbered like a link",
       "OM Digital Solutions",
       {std::string_view("OM SYSTEM\0\0\0II\4\0", 16),
        {{16, {{0x0200, kAscii, 10, 44}, {0x2010, kLong, 1, 60}}},
         {60, {{0x0100, kAscii, 10, 92}, {0x2010, kLong, 1, {}, 0}}}},
        {{44, "IMG:TEST1"}, {92, kSubValue}},
        104,
        false,
        0,
        false,
        Endian::little},
       {{16, 0x0200, "IMG:TEST1"}, {60, 0x0100, kSubValue}}},
      {"Pentax, marked \"MM\" and written little-endian",
       "PENTAX Corporation",
       {std::string_view("AOC\0MM", 6),
        {{6, {{0x0001, kAscii, 10, 48}}}},
        {{48, "IMG:TEST1"}},
        64,
        true,
        0,
        false,
        Endian::little},
       {{6, 0x0001, "IMG:TEST1"}}},
      {"Canon, moved by an editor that fixed neither its offsets nor its footer",
       "Canon",
       {"", {{0, {{0x0006, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 64, true, 0, true, std::nullopt, -54},
       {{0, 0x0006, "IMG:TEST1"}}},
      {"Casio type 2, moved by an editor that recorded the distance in OffsetSchema",
       "CASIO COMPUTER CO.,LTD",
       {std::string_view("QVC\0\0\0", 6),
        {{6, {{0x0001, kAscii, 10, 40}}}},
        {{40, "IMG:TEST1"}},
        60,
        true,
        0,
        false,
        std::nullopt,
        62,
        62},
       {{6, 0x0001, "IMG:TEST1"}}},
      {"Sony, a preview of the IFD type pointing past the data",
       "SONY",
       {"",
        {{0, {{0x0001, kAscii, 10, 40}, {0x2001, kIfd, 2, 100000}, {0x2002, kAscii, 9, 60}}}},
        {{40, "IMG:TEST1"}, {60, "20:33:53"}},
        80},
       {{0, 0x0001, "IMG:TEST1"}, {0, 0x2002, "20:33:53"}, {0, 0x2001, std::nullopt}}},
  };
}

class MakerNoteMove : public ::testing::TestWithParam<Endian> {};

TEST_P(MakerNoteMove, EveryLayoutsValuesReadTheSameOnceMoved) {
  const Endian order = GetParam();
  for (const LayoutCase& c : layout_cases()) {
    SCOPED_TRACE(c.what);
    const Bytes source = source_with_note(order, c.make, c.layout);
    const Endian note_order = c.layout.own_order.value_or(order);
    for (const Probe& probe : c.probes) {
      if (!probe.text) continue;
      const auto before = note_value(source, kNoteAt, probe.order.value_or(note_order), c.layout, probe.directory,
                                     probe.tag, c.layout.displaced);
      ASSERT_TRUE(before);
      ASSERT_EQ(std::string(before->begin(), before->end() - 1), *probe.text) << "the fixture itself";
    }
    const auto rebuilt = rebuild(source);
    if (!rebuilt) {
      ADD_FAILURE() << "not written";
      continue;
    }
    EXPECT_NE(rebuilt->note.value_offset, kNoteAt) << "the note did not move";
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(probe.tag);
      const auto after = note_value(rebuilt->data, rebuilt->note.value_offset, probe.order.value_or(note_order),
                                    c.layout, probe.directory, probe.tag);
      if (!probe.text) {
        EXPECT_TRUE(!after || after->empty());
      } else if (!after) {
        ADD_FAILURE() << "not found";
      } else {
        EXPECT_EQ(std::string(after->begin(), after->end() - 1), *probe.text);
      }
    }
    // A preview left behind keeps its entry: readers tell a note's base by where its first value
    // lies after its directory.
    const std::uint64_t directory = c.layout.directories[0].at;
    EXPECT_EQ(load_u16(rebuilt->note.value, directory, note_order), load_u16(source, kNoteAt + directory, note_order));
    if (c.layout.footer) {
      const ByteSpan note = rebuilt->note.value;
      EXPECT_EQ(load_u32(note, note.size() - 4, order), rebuilt->note.value_offset) << "the footer";
    }
    // The offsets are right where the note now lies: a reader that applied the distance an
    // editor recorded would shift them twice.
    EXPECT_FALSE(rebuilt->offset_schema);
  }
}

// Pentax's preview start counts from the start of the data like the note's other offsets.
TEST_P(MakerNoteMove, PreviewStartHeldInTheValueFieldMovesWithTheNote) {
  const std::vector<LayoutCase> cases = layout_cases();
  const LayoutCase& pentax = cases[2];
  const auto rebuilt = rebuild(source_with_note(GetParam(), pentax.make, pentax.layout));
  ASSERT_TRUE(rebuilt);
  const auto start = note_value(rebuilt->data, rebuilt->note.value_offset, Endian::little, pentax.layout, 6, 0x0004);
  ASSERT_TRUE(start);
  const std::uint32_t at = *load_u32(*start, 0, Endian::little);
  EXPECT_TRUE(bytes_equal_at(rebuilt->data, at, text_as_bytes("JPEG")));
}

// A note that cannot be carried whole is not written, and with it nothing is: the caller's rule
// for EXIF that cannot be kept applies. The refusal names the rule that refused it.
TEST_P(MakerNoteMove, NoteThatCannotBeCarriedWholeIsNotWritten) {
  namespace refusal = maker_note_refusal;
  constexpr std::uint16_t kAscii = 2;
  constexpr std::uint16_t kLong = 4;
  struct Case {
    const char* what;
    std::string_view make;
    NoteLayout layout;
    const char* rule;
    std::optional<std::uint32_t> footer_names = std::nullopt;  // a place other than the offsets'
  };
  const Case cases[] = {
      {"a value past the end of the data",
       "Canon",
       {"", {{0, {{0x0006, kAscii, 10, 5000}}}}, {}, 40},
       refusal::kOutside},
      {"a value before the note", "Canon", {"", {{0, {{0x0006, kAscii, 10, {}, 20}}}}, {}, 40}, refusal::kOutside},
      {"a value over its own directory", "Canon", {"", {{0, {{0x0006, kAscii, 10, 4}}}}, {}, 40}, refusal::kOverlap},
      {"a sub-directory past the end of the data",
       "OLYMPUS",
       {std::string_view("OLYMP\0\1\0", 8), {{8, {{0x2010, kLong, 1, 100000}}}}, {}, 40},
       refusal::kUnreadableDirectory},
      {"a sub-directory over the note's directory",
       "OLYMPUS",
       {std::string_view("OLYMP\0\1\0", 8),
        {{8, {{0x2010, kLong, 1, 14}, {0x0200, kAscii, 10, 40}}}},
        {{40, "IMG:TEST1"}},
        60},
       refusal::kOverlap},
      {"a Canon note whose entries run past the data", "Canon", {"", {{0, {}}}, {}, 40}, refusal::kUnreadableDirectory},
      {"an unknown maker's offsets landing nowhere in the note",
       "Nameless",
       {"", {{0, {{0x0001, kAscii, 10, 700}}}}, {}, 40},
       refusal::kUnknownBase},
      {"a Canon footer naming a place from which the values lie outside the note",
       "Canon",
       {"", {{0, {{0x0006, kAscii, 10, 40}}}}, {{40, "IMG:TEST1"}}, 64, true, 0, true},
       refusal::kDisplacedOutside,
       kNoteAt - 30},
      {"an OffsetSchema from which the values lie outside the note",
       "CASIO COMPUTER CO.,LTD",
       {std::string_view("QVC\0\0\0", 6),
        {{6, {{0x0001, kAscii, 10, 40}}}},
        {{40, "IMG:TEST1"}},
        60,
        true,
        0,
        false,
        std::nullopt,
        0,
        100},
       refusal::kDisplacedOutside},
      {"an OffsetSchema that places the note before the data",
       "CASIO COMPUTER CO.,LTD",
       {std::string_view("QVC\0\0\0", 6),
        {{6, {{0x0001, kAscii, 10, 40}}}},
        {{40, "IMG:TEST1"}},
        60,
        true,
        0,
        false,
        std::nullopt,
        0,
        300},
       refusal::kDisplacedOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes source = source_with_note(GetParam(), c.make, c.layout);
    if (c.layout.directories[0].entries.empty()) store_u16(source, kNoteAt, 0xFFFF, GetParam());
    if (c.footer_names) store_u32(source, kNoteAt + c.layout.count - 4, *c.footer_names, GetParam());
    const auto read = read_exif_fields(source, ExifScope::first_picture);
    ASSERT_TRUE(read);
    EXPECT_FALSE(write_exif_fields(read->fields, read->order, 65527));
    const ExifField* note = test::maker_note_of(read->fields);
    ASSERT_TRUE(note);
    const auto prepared = prepare_maker_note(test::note_source(*note, read->order, c.make, c.layout.offset_schema));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, c.rule);
  }
}

// A preview directory that cannot be read is left behind as a preview outside the note is: the
// note is carried, its link written as 0, which names no directory.
TEST_P(MakerNoteMove, UnreadablePreviewDirectoryIsLeftWithItsLinkAt0) {
  constexpr std::uint16_t kAscii = 2;
  constexpr std::uint16_t kLong = 4;
  const NoteLayout layout{std::string_view("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18),
                          {{18, {{0x0001, kAscii, 10, 48}, {0x0011, kLong, 1, 60}}}},
                          {{48, "IMG:TEST1"}, {60, "\xff\xff"}},
                          64,
                          false,
                          10,
                          false,
                          Endian::big};
  const auto rebuilt = rebuild(source_with_note(GetParam(), "NIKON CORPORATION", layout));
  ASSERT_TRUE(rebuilt);
  const auto value = note_value(rebuilt->data, rebuilt->note.value_offset, Endian::big, layout, 18, 0x0001);
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end() - 1), "IMG:TEST1");
  const auto link = note_value(rebuilt->data, rebuilt->note.value_offset, Endian::big, layout, 18, 0x0011);
  ASSERT_TRUE(link);
  EXPECT_EQ(load_u32(*link, 0, Endian::big), 0u);
}

// A sub-directory that links back to itself or to the note's directory is read once. (Olympus's
// link tags are links in the note's own directory only; a link of the IFD type is one anywhere.)
TEST_P(MakerNoteMove, SubDirectoryLinkingToItselfIsReadOnce) {
  constexpr std::uint16_t kAscii = 2;
  constexpr std::uint16_t kLong = 4;
  constexpr std::uint16_t kIfd = 13;
  const NoteLayout layout{
      std::string_view("OLYMP\0\1\0", 8),
      {{8, {{0x0200, kAscii, 10, 64}, {0x2010, kLong, 1, 36}}}, {36, {{0x2020, kIfd, 1, 36}, {0x2030, kIfd, 1, 8}}}},
      {{64, "IMG:TEST1"}},
      76};
  const auto rebuilt = rebuild(source_with_note(GetParam(), "OLYMPUS", layout));
  ASSERT_TRUE(rebuilt);
  const auto value = note_value(rebuilt->data, rebuilt->note.value_offset, GetParam(), layout, 8, 0x0200);
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end() - 1), "IMG:TEST1");
  const auto link = note_value(rebuilt->data, rebuilt->note.value_offset, GetParam(), layout, 36, 0x2020);
  ASSERT_TRUE(link);
  EXPECT_EQ(load_u32(*link, 0, GetParam()), rebuilt->note.value_offset + 36);
}

INSTANTIATE_TEST_SUITE_P(Orders, MakerNoteMove, ::testing::Values(Endian::little, Endian::big));

}  // namespace
}  // namespace tosvik
