#include "metadata/maker_note_layout.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

namespace refusal = maker_note_refusal;

// A Canon note ends with a TIFF byte-order mark and the note's own offset in the EXIF data.
constexpr std::uint64_t kFooterSize = 8;

// Where a signed note's directory starts.
enum class DirectoryAt : std::uint8_t {
  fixed,             // at `at`
  own_tiff_header,   // a TIFF header at `at`, whose IFD offset counts from that header
  little_offset_at,  // at the little-endian 32-bit offset found at `at`
};

enum class OffsetBase : std::uint8_t { exif_data, note_start, own_tiff_header };

// One way a maker's note begins: a signature, where the directory starts after it, where "II"
// or "MM" may give the note's own byte order (without them the directory is read in the order
// it reads in), and what its offsets count from.
struct SignedForm {
  std::string_view signature;
  DirectoryAt directory_kind;
  std::uint64_t at;
  std::optional<std::uint64_t> order_at;
  OffsetBase base;
};

// A sub-directory the note's own directory links to: by an offset, or given as a block of bytes
// that holds the IFD, after a title and a byte when the maker writes one, in an order of its own
// when it has one. A directory that holds only a preview is left behind when it cannot be read.
struct SubdirectoryLink {
  std::uint16_t tag;
  bool preview_only = false;
  std::string_view block_title = {};
  std::optional<Endian> block_order = std::nullopt;
};

// A preview image's start offset and length, held in two entries of a directory (`directory`
// is the tag that links to it, or kNoteDirectory).
struct PreviewPair {
  std::uint16_t directory;
  std::uint16_t start;
  std::uint16_t length;
};

}  // namespace

// Everything known of one maker's notes, from the published descriptions of their formats.
struct MakerFamily {
  std::string_view name;
  // How a note is told: by its signature, or else, for a note that is a bare IFD at its first
  // byte whose offsets count from the start of the EXIF data, by the start of IFD0's Make.
  std::vector<SignedForm> signatures = {};
  std::vector<std::string_view> makes = {};
  std::vector<SubdirectoryLink> subdirectories = {};
  // Canon's: a TIFF byte-order mark and the note's own offset in its last 8 bytes.
  bool footer = false;
  std::vector<PreviewPair> preview_pairs = {};
  std::vector<std::uint16_t> preview_images = {};  // in the note's own directory, the image's bytes
};

namespace {

using namespace std::string_view_literals;
using D = DirectoryAt;
using B = OffsetBase;

// One row for each maker family. The links stand in the note's own directory; the same numbers
// elsewhere are other tags.
const std::vector<MakerFamily>& maker_families() {
  static const std::vector<MakerFamily> families = {
      {.name = "Canon", .makes = {"Canon"}, .footer = true},
      {.name = "Casio",
       .signatures = {{"QVC\0\0\0"sv, D::fixed, 6, {}, B::exif_data}},
       .preview_pairs = {{kNoteDirectory, 0x0004, 0x0003}},
       .preview_images = {0x2000}},
      {.name = "Casio type 1", .makes = {"CASIO"}},
      {.name = "Minolta",
       .makes = {"KONICA MINOLTA", "Minolta", "MINOLTA"},
       .preview_pairs = {{kNoteDirectory, 0x0088, 0x0089}}},
      {.name = "Nikon",
       .signatures = {{"Nikon\0\x02"sv, D::own_tiff_header, 10, 10, B::own_tiff_header},
                      {"Nikon\0\x01"sv, D::fixed, 8, {}, B::exif_data}},
       .makes = {"NIKON"},
       .subdirectories = {{.tag = 0x0011, .preview_only = true}, {.tag = 0x0E10}},  // PreviewIFD, NikonScanIFD
       .preview_pairs = {{0x0011, 0x0201, 0x0202}}},
      {.name = "Olympus",
       .signatures = {{"OLYMPUS\0"sv, D::fixed, 12, 8, B::note_start},
                      {"OM SYSTEM\0"sv, D::fixed, 16, 12, B::note_start},
                      {"OLYMP\0"sv, D::fixed, 8, {}, B::exif_data}},
       // Equipment, CameraSettings, RawDevelopment, RawDevelopment2, ImageProcessing, FocusInfo,
       // the FE bodies' nine directories, RawInfo, MainInfo, UnknownInfo.
       .subdirectories = {{0x2010},
                          {0x2020},
                          {0x2030},
                          {0x2031},
                          {0x2040},
                          {0x2050},
                          {0x2100},
                          {0x2200},
                          {0x2300},
                          {0x2400},
                          {0x2500},
                          {0x2600},
                          {0x2700},
                          {0x2800},
                          {0x2900},
                          {0x3000},
                          {0x4000},
                          {0x5000}},
       .preview_pairs = {{kNoteDirectory, 0x0088, 0x0089}, {0x2020, 0x0101, 0x0102}},
       .preview_images = {0x0100}},  // ThumbnailImage
      {.name = "Pentax",
       .signatures = {{"AOC\0"sv, D::fixed, 6, 4, B::exif_data}, {"PENTAX \0"sv, D::fixed, 10, 8, B::note_start}},
       .preview_pairs = {{kNoteDirectory, 0x0004, 0x0003}}},
      {.name = "Ricoh",
       .signatures = {{"RICOH\0\0\0"sv, D::fixed, 8, {}, B::exif_data}, {"Ricoh"sv, D::fixed, 8, {}, B::exif_data}},
       // RicohSubdir, the camera information (a bracketed title, a byte, then a big-endian IFD);
       // ThetaSubdir.
       .subdirectories = {{.tag = 0x2001, .block_title = "[Ricoh Camera Info]", .block_order = Endian::big},
                          {.tag = 0x4001}}},
      {.name = "Sony",
       .signatures = {{"SONY DSC \0\0\0"sv, D::fixed, 12, {}, B::exif_data},
                      {"SONY CAM \0\0\0"sv, D::fixed, 12, {}, B::exif_data}},
       .makes = {"SONY"},
       .subdirectories = {{0xB028}},  // the Minolta-style camera settings of the DSLR-A100 and its kin
       .preview_pairs = {{0xB028, 0x0088, 0x0089}},
       .preview_images = {0x2001}},
      {.name = "Fujifilm",
       .signatures = {{"FUJIFILM"sv, D::little_offset_at, 8, {}, B::note_start},
                      {"GENERALE"sv, D::little_offset_at, 8, {}, B::note_start}}},
      {.name = "Apple", .signatures = {{"Apple iOS\0"sv, D::fixed, 14, 12, B::note_start}}},
      {.name = "Sanyo", .signatures = {{"SANYO\0"sv, D::fixed, 8, {}, B::exif_data}}},
      {.name = "Epson", .signatures = {{"EPSON\0"sv, D::fixed, 8, {}, B::exif_data}}},
      {.name = "Sigma",
       .signatures = {{"SIGMA\0\0\0"sv, D::fixed, 10, {}, B::exif_data},
                      {"FOVEON\0\0"sv, D::fixed, 10, {}, B::exif_data}}},
      {.name = "Panasonic", .signatures = {{"Panasonic\0\0\0"sv, D::fixed, 12, {}, B::exif_data}}},
      {.name = "JVC", .signatures = {{"JVC "sv, D::fixed, 4, {}, B::exif_data}}},
  };
  return families;
}

const SubdirectoryLink* subdirectory_link(const MakerFamily* family, std::uint16_t directory, std::uint16_t tag) {
  if (!family || directory != kNoteDirectory) return nullptr;
  const auto found = std::find_if(family->subdirectories.begin(), family->subdirectories.end(),
                                  [&](const SubdirectoryLink& link) { return link.tag == tag; });
  return found == family->subdirectories.end() ? nullptr : &*found;
}

// Notes of a maker this does not know hold their IFD at the first byte, or after a 12-byte
// signature such as "Panasonic", 0, 0, 0.
constexpr std::array<std::uint64_t, 2> kUnknownDirectoryStarts = {0, 12};

std::optional<Endian> order_mark(ByteSpan tail, std::uint64_t at) {
  const auto mark = slice(tail, at, 2);
  if (!mark) return std::nullopt;
  return tiff_byte_order(*mark);
}

// A note's directory: at least one entry and no more than a directory holds, the entries within
// the data; some makers write no link after them.
std::optional<IfdView> note_directory(ByteSpan tail, std::uint64_t at, Endian order) {
  const auto directory = IfdView::at(tail, at, order, IfdView::Link::absent);
  if (!directory || directory->count() == 0 || directory->count() > kMaxNoteEntries) return std::nullopt;
  return directory;
}

bool is_plausible_directory(ByteSpan tail, std::uint64_t at, Endian order) {
  return note_directory(tail, at, order).has_value();
}

// The byte order in which the directory at `at` reads: the EXIF data's, or the other one, as
// some makers write their notes in their own order whatever the picture's.
std::optional<Endian> directory_order(ByteSpan tail, std::uint64_t at, Endian preferred) {
  if (is_plausible_directory(tail, at, preferred)) return preferred;
  const Endian other = preferred == Endian::little ? Endian::big : Endian::little;
  if (is_plausible_directory(tail, at, other)) return other;
  return std::nullopt;
}

// Text or binary notes may begin with bytes that read as an entry count; their "entries" then
// have types that TIFF does not define.
bool has_only_tiff_types(const IfdView& directory) {
  for (std::uint64_t i = 0; i < directory.count(); ++i) {
    if (!entry_value_size(directory.entry(i))) return false;
  }
  return true;
}

// Where the main directory's values lie when read from `base` (a position in the note, which
// may be before its first byte when the offsets count from the start of the EXIF data); the
// lowest, or nothing when one lies outside the note's count or over its directory.
struct ValueReach {
  bool all_inside = true;
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  bool any = false;
};

ValueReach reach_from(const MakerNoteSource& note, std::uint64_t origin, const IfdView& directory,
                      bool from_exif_data) {
  ValueReach reach;
  for (std::uint64_t i = 0; i < directory.count(); ++i) {
    const IfdEntry entry = directory.entry(i);
    const auto size = entry_value_size(entry);
    if (!size || *size <= 4) continue;
    const std::uint64_t value = directory.value_of(entry);
    reach.any = true;
    if (from_exif_data && value < origin) {
      reach.all_inside = false;
      continue;
    }
    const std::uint64_t at = from_exif_data ? value - origin : value;
    if (at < directory.entries_end() || !range_fits(note.count, at, *size)) reach.all_inside = false;
    reach.lowest = std::min(reach.lowest, at);
  }
  return reach;
}

// A directory's values follow it, after the 4-byte link and perhaps a byte of padding.
bool starts_right_after(const ValueReach& reach, std::uint64_t directory_end_at) {
  return reach.lowest >= directory_end_at && reach.lowest <= directory_end_at + 8;
}

// For a note no published layout covers: the offsets count from the start of the EXIF data or
// from the note's first byte, whichever puts every value within the note, after its directory.
// When both do, the one that puts the first value right after the directory tells.
Result<MakerNoteLayout> layout_from_evidence(const MakerNoteSource& note, std::uint64_t origin, std::uint64_t directory,
                                             Endian order) {
  MakerNoteLayout layout{nullptr, directory, order, false, 0, origin, {}};
  const IfdView view = *note_directory(note.tail, directory, order);
  const ValueReach from_data = reach_from(note, origin, view, true);
  const ValueReach from_note = reach_from(note, origin, view, false);
  if (!from_data.any) return layout;
  const std::uint64_t end = view.entries_end();
  bool absolute = from_data.all_inside;
  if (from_data.all_inside == from_note.all_inside) {
    const bool data_right_after = starts_right_after(from_data, end);
    if (!from_data.all_inside || data_right_after == starts_right_after(from_note, end))
      return fail(refusal::kUnknownBase);
    absolute = data_right_after;
  }
  layout.absolute = absolute;
  return layout;
}

Result<MakerNoteLayout> signed_layout(const MakerNoteSource& note, const MakerFamily& family, const SignedForm& row) {
  MakerNoteLayout layout{&family, row.at, note.exif_order, row.base == OffsetBase::exif_data, 0, 0, {}};
  auto own_order = row.order_at ? order_mark(note.tail, *row.order_at) : std::nullopt;
  // Some bodies mark their notes "MM" and write them little-endian (Pentax's *ist DL and K100D):
  // a mark that the directory does not read in only tells the order to try first.
  if (row.directory_kind == DirectoryAt::fixed && own_order &&
      !is_plausible_directory(note.tail, layout.directory, *own_order)) {
    layout.order = *own_order;
    own_order.reset();
  }
  if (own_order) layout.order = *own_order;
  if (row.directory_kind == DirectoryAt::own_tiff_header) {
    const auto first_ifd = load_u32(note.tail, row.at + 4, layout.order);
    if (!first_ifd) return fail(refusal::kUnreadableDirectory);
    layout.directory = row.at + *first_ifd;
    layout.base = row.at;
  }
  if (row.directory_kind == DirectoryAt::little_offset_at) {
    const auto directory = load_u32(note.tail, row.at, Endian::little);
    if (!directory) return fail(refusal::kUnreadableDirectory);
    layout.directory = *directory;
    layout.order = Endian::little;
  }
  if (row.directory_kind == DirectoryAt::fixed && !own_order) {
    const auto order = directory_order(note.tail, layout.directory, layout.order);
    if (!order) return fail(refusal::kUnreadableDirectory);
    layout.order = *order;
  }
  if (!is_plausible_directory(note.tail, layout.directory, layout.order)) return fail(refusal::kUnreadableDirectory);
  return layout;
}

bool starts_with(ByteSpan bytes, std::string_view prefix) { return bytes_equal_at(bytes, 0, text_as_bytes(prefix)); }

// The Canon footer's place in the note and the place it names.
struct Footer {
  std::uint64_t at;
  std::uint64_t names;
};
std::optional<Footer> canon_footer(ByteSpan own) {
  if (own.size() < kFooterSize) return std::nullopt;
  const std::uint64_t at = own.size() - kFooterSize;
  const auto order = tiff_byte_order(own.subspan(at, 2));
  if (!order || load_u16(own, at + 2, *order) != 42) return std::nullopt;
  return Footer{at, *load_u32(own, at + 4, *order)};
}

// Where an editor that moved the note without fixing its offsets says it lay: nothing when the
// recorded distance would put it before the start of the data.
std::optional<std::uint64_t> recorded_origin(const MakerNoteSource& note) {
  if (!note.recorded_shift) return note.offset;
  const std::int64_t origin = static_cast<std::int64_t>(note.offset) - *note.recorded_shift;
  if (origin < 0) return std::nullopt;
  return static_cast<std::uint64_t>(origin);
}

Result<std::optional<MakerNoteLayout>> layout_of(const MakerNoteSource& note, std::uint64_t origin) {
  const ByteSpan own = note.tail.first(note.count);
  for (const MakerFamily& family : maker_families()) {
    for (const SignedForm& row : family.signatures) {
      if (!starts_with(own, row.signature)) continue;
      auto layout = signed_layout(note, family, row);
      if (!layout) return fail(layout.error());
      layout->origin = origin;
      return std::optional<MakerNoteLayout>(*layout);
    }
  }
  for (const MakerFamily& family : maker_families()) {
    for (std::string_view make : family.makes) {
      if (!note.make.starts_with(make)) continue;
      const auto order = directory_order(note.tail, 0, note.exif_order);
      if (!order) return fail(refusal::kUnreadableDirectory);
      return std::optional<MakerNoteLayout>(MakerNoteLayout{&family, 0, *order, true, 0, origin, {}});
    }
  }
  for (std::uint64_t start : kUnknownDirectoryStarts) {
    const auto order = directory_order(own, start, note.exif_order);
    if (!order || !has_only_tiff_types(*note_directory(own, start, *order))) continue;
    auto layout = layout_from_evidence(note, origin, start, *order);
    if (!layout) return fail(layout.error());
    return std::optional<MakerNoteLayout>(*layout);
  }
  return std::optional<MakerNoteLayout>();
}

}  // namespace

Result<std::optional<MakerNoteLayout>> find_maker_note_layout(const MakerNoteSource& note) {
  const auto origin = recorded_origin(note);
  if (!origin) return fail(refusal::kDisplacedOutside);
  auto layout = layout_of(note, *origin);
  if (!layout || !*layout || !(*layout)->family || !(*layout)->family->footer) return layout;
  // A Canon footer that names another place than where the note lies tells where its offsets
  // place it, whatever an OffsetSchema says.
  if (const auto footer = canon_footer(note.tail.first(note.count))) {
    (*layout)->footer = footer->at;
    (*layout)->origin = footer->names;
  }
  return layout;
}

bool is_subdirectory_tag(const MakerFamily* family, std::uint16_t directory, std::uint16_t tag) {
  return subdirectory_link(family, directory, tag) != nullptr;
}

bool is_preview_directory_tag(const MakerFamily* family, std::uint16_t tag) {
  const SubdirectoryLink* link = subdirectory_link(family, kNoteDirectory, tag);
  return link && link->preview_only;
}

std::optional<SubdirectoryBlock> subdirectory_block(const MakerFamily* family, std::uint16_t directory,
                                                    std::uint16_t tag, ByteSpan block) {
  const SubdirectoryLink* link = subdirectory_link(family, directory, tag);
  if (!link) return std::nullopt;
  if (link->block_title.empty()) return SubdirectoryBlock{0, link->block_order};
  if (!starts_with(block, link->block_title)) return std::nullopt;
  return SubdirectoryBlock{link->block_title.size() + 1, link->block_order};
}

bool is_preview_image_tag(const MakerFamily* family, std::uint16_t directory, std::uint16_t tag) {
  if (!family || directory != kNoteDirectory) return false;
  return std::find(family->preview_images.begin(), family->preview_images.end(), tag) != family->preview_images.end();
}

std::optional<std::uint16_t> preview_length_tag(const MakerFamily* family, std::uint16_t directory,
                                                std::uint16_t start_tag) {
  if (!family) return std::nullopt;
  for (const PreviewPair& pair : family->preview_pairs) {
    if (pair.directory == directory && pair.start == start_tag) return pair.length;
  }
  return std::nullopt;
}

}  // namespace tosvik
