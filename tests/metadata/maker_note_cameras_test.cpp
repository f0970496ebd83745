// The maker notes of real cameras' EXIF, moved by the EXIF writer: every value of the note and of
// each directory it links to reads the same afterwards, previews aside, also when an editor had
// moved the note without fixing its offsets; EXIF that is still refused is refused by the rule
// that names its damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "metadata/camera_samples.hpp"
#include "metadata/exif_writer.hpp"
#include "metadata/maker_note_move.hpp"

namespace tosvik {
namespace {

constexpr std::size_t kLimit = 65527;
// A field sorted before every other of IFD0, so that everything written after it moves.
constexpr std::uint16_t kTagFirst = 0x000B;
constexpr std::string_view kPadding = "moves everything written after it by an even number of bytes.";

struct CarriedCase {
  std::string_view file;
  // How far an editor moved the note without fixing its offsets (its Canon footer, or
  // OffsetSchema, records it).
  std::int64_t displaced;
  std::size_t directories;  // the note's own and those it links to that are read
  // The preview directory cannot be read, so its link is written as 0.
  bool preview_directory_left = false;
};

const CarriedCase kCarried[] = {
    {"canon-ixus-40-ii", -54, 1},
    {"canon-ixus-40-mm", 62, 1},
    {"canon-powershot-sx60-hs-ii", -128, 1},
    {"nikon-coolpix-p1-ii", 0, 1, true},
    {"nikon-coolpix-p6000-ii", 0, 2},  // NikonScanIFD (a preview directory is no value of the note)
    {"nikon-d300-mm", 0, 1, true},
    {"nikon-d70-mm", 0, 1},
    {"nikon-e3200-ii", 0, 1, true},
    {"om-system-om-1-ii", 0, 6},  // Equipment, CameraSettings, RawDevelopment, ImageProcessing, FocusInfo
    // Its DataDump begins inside its directory's last entry, whose value is no offset: those
    // bytes are carried as they stand.
    {"panasonic-dmc-fz30-ii", 0, 1},
    {"pentax-ist-dl-ii", 0, 1},
    {"pentax-k100d-ii", 0, 1},
    {"sony-dslr-a100-ii", 0, 2},  // the Minolta-style camera settings
};

struct Sample {
  ExifFields read;
  std::vector<ExifField> sound;  // the fields that can be carried
  std::string make;
};

// The fields point into `data`, which must outlive them.
Sample load(const Bytes& data) {
  auto read = read_exif_fields(data, ExifScope::with_thumbnail);
  EXPECT_TRUE(read) << read.error().message;
  Sample sample{std::move(*read), {}, {}};
  for (const ExifField& field : sample.read.fields) {
    if (!field.damaged) sample.sound.push_back(field);
  }
  sample.make = test::make_of(sample.sound);
  return sample;
}

test::NoteValues values_of(const ExifField& note, Endian order, std::string_view make, std::int64_t displaced) {
  const auto layout = find_maker_note_layout(test::note_source(note, order, make));
  if (!layout || !*layout) return {{}, 0, "no layout"};
  const std::uint64_t origin = note.value_offset - static_cast<std::uint64_t>(displaced);
  return test::NoteValueReader(note.data, **layout, note.value_offset, origin).read();
}

// The fields written anew, read back; the note among them.
struct Written {
  Bytes data;
  ExifFields read;
  const ExifField* note = nullptr;
};

std::optional<Written> write(const std::vector<ExifField>& fields, Endian order) {
  auto data = write_exif_fields(fields, order, kLimit);
  if (!data || !*data) return std::nullopt;
  Written out{std::move(**data), {}, nullptr};
  auto read = read_exif_fields(out.data, ExifScope::with_thumbnail);
  if (!read) return std::nullopt;
  out.read = std::move(*read);
  out.note = test::maker_note_of(out.read.fields);
  return out;
}

std::uint32_t preview_directory_link(const ExifField& note, Endian order, std::string_view make) {
  const auto layout = find_maker_note_layout(test::note_source(note, order, make));
  const auto directory = IfdView::at(note.value, (*layout)->directory, (*layout)->order, IfdView::Link::absent);
  for (std::uint64_t i = 0; i < directory->count(); ++i) {
    const IfdEntry entry = directory->entry(i);
    if (is_preview_directory_tag((*layout)->family, entry.tag)) return directory->value_of(entry);
  }
  return 0xFFFFFFFF;
}

TEST(MakerNoteCameras, EveryValueReadsTheSameOnceMovedAndMovedAgain) {
  for (const CarriedCase& c : kCarried) {
    SCOPED_TRACE(c.file);
    const Bytes data = test::camera_sample(c.file);
    const Sample sample = load(data);
    const Endian order = sample.read.order;
    const ExifField* source_note = test::maker_note_of(sample.sound);
    ASSERT_TRUE(source_note);
    const test::NoteValues source = values_of(*source_note, order, sample.make, c.displaced);
    ASSERT_FALSE(source.error) << *source.error;
    EXPECT_EQ(source.directories, c.directories);

    // Written anew as it was read, the data would lie where they lay: a field before every
    // other moves them.
    std::vector<ExifField> padded = sample.sound;
    padded.push_back({ExifIfd::ifd0,
                      kTagFirst,
                      2,
                      static_cast<std::uint32_t>(kPadding.size()),
                      text_as_bytes(kPadding),
                      0,
                      false,
                      {}});
    const auto moved = write(padded, order);
    ASSERT_TRUE(moved && moved->note) << "not written";
    EXPECT_NE(moved->note->value_offset, source_note->value_offset) << "the note did not move";
    const test::NoteValues after = values_of(*moved->note, order, sample.make, 0);
    EXPECT_FALSE(after.error) << *after.error;
    EXPECT_EQ(after.values, source.values);
    if (c.preview_directory_left) {
      EXPECT_EQ(preview_directory_link(*moved->note, order, sample.make), 0u);
    }

    std::vector<ExifField> unpadded;
    std::copy_if(moved->read.fields.begin(), moved->read.fields.end(), std::back_inserter(unpadded),
                 [](const ExifField& field) { return field.tag != kTagFirst; });
    const auto again = write(unpadded, order);
    ASSERT_TRUE(again && again->note) << "not written again";
    EXPECT_NE(again->note->value_offset, moved->note->value_offset) << "the note did not move again";
    EXPECT_EQ(values_of(*again->note, order, sample.make, 0).values, source.values);
  }
}

// The Kodak's Interop IFD cannot be read: the EXIF reading fails before any note is looked at.
TEST(MakerNoteCameras, UnreadableInteropIfdFailsTheReading) {
  const auto read = read_exif_fields(test::camera_sample("kodak-dx3600-ii"), ExifScope::with_thumbnail);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "EXIF IFDが途切れています");
}

}  // namespace
}  // namespace tosvik
