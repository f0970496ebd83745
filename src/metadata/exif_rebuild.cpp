#include "metadata/exif_rebuild.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "metadata/exif_writer.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

constexpr char kUnreadableField[] = "EXIFの項目 0x{:04X} を読めません";

// Fields that describe where and how the source stored its own pixels or thumbnail; they are
// meaningless once the data leave that file.
constexpr std::array<std::uint16_t, 17> kLayoutTags = {0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0111,
                                                       0x0115, 0x0116, 0x0117, 0x011C, 0x0144, 0x0145,
                                                       0x0201, 0x0202, 0x0211, 0x0212, 0x0213};

// What else the first IFD of a TIFF file says about the file itself rather than about the
// picture. Carried along, these would describe the source's pixels, colour and pages beside the
// output's own (an Adobe RGB profile next to the sRGB one of a converted output, say).
// Orientation and the resolution stay: they describe the picture, and the output applies or
// keeps them.
constexpr auto kTiffFileOwnTags = std::to_array<std::uint16_t>({
    // How the samples are stored and coded.
    0x0107, 0x0108, 0x0109,          // Thresholding, CellWidth, CellLength
    0x010A,                          // FillOrder
    0x0118, 0x0119,                  // MinSampleValue, MaxSampleValue
    0x0120, 0x0121,                  // FreeOffsets, FreeByteCounts
    0x0124, 0x0125,                  // T4Options, T6Options
    0x013D,                          // Predictor
    0x0142, 0x0143,                  // TileWidth, TileLength
    0x0152, 0x0153, 0x0154, 0x0155,  // ExtraSamples, SampleFormat, S(Min|Max)SampleValue
    0x0157, 0x0158, 0x0159,          // ClipPath, XClipPathUnits, YClipPathUnits
    0x015A, 0x015B,                  // Indexed, JPEGTables
    0x0200, 0x0203, 0x0205, 0x0206,  // JPEGProc, JPEGRestartInterval, JPEGLosslessPredictors,
                                     // JPEGPointTransforms
    0x0207, 0x0208, 0x0209,          // JPEGQTables, JPEGDCTables, JPEGACTables
    0x828D, 0x828E,                  // CFARepeatPatternDim, CFAPattern
    // What colour the samples are in.
    0x0122, 0x0123,                          // GrayResponseUnit, GrayResponseCurve
    0x012D,                                  // TransferFunction
    0x013E, 0x013F,                          // WhitePoint, PrimaryChromaticities
    0x0140, 0x0141,                          // ColorMap, HalftoneHints
    0x014C, 0x014D, 0x014E, 0x0150, 0x0151,  // InkSet, InkNames, NumberOfInks, DotRange, TargetPrinter
    0x0156,                                  // TransferRange
    0x0214,                                  // ReferenceBlackWhite
    0x8773,                                  // InterColorProfile
    // Where this picture lies among the file's pages.
    0x00FE, 0x00FF,          // NewSubfileType, SubfileType
    0x011D, 0x011E, 0x011F,  // PageName, XPosition, YPosition
    0x0129,                  // PageNumber
    0x014A,                  // SubIFDs
    0x015F,                  // OPIProxy
    // The file's own containers of other metadata, which are not EXIF and which the outputs do
    // not carry from a TIFF.
    0x02BC,  // XMP
    0x83BB,  // IPTC-NAA
    0x8649,  // Photoshop image resources
    0x935C,  // ImageSourceData (an editor's layered copy of the pixels, often hundreds of MB)
});

template <std::size_t N>
bool is_listed(const std::array<std::uint16_t, N>& tags, std::uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_layout_field(const ExifField& field) {
  return (field.ifd == ExifIfd::ifd0 || field.ifd == ExifIfd::thumbnail) && is_listed(kLayoutTags, field.tag);
}

// The Exif, GPS and Interoperability IFDs are photo metadata whole, maker notes included.
bool is_tiff_file_photo_field(const ExifField& field) {
  if (field.ifd != ExifIfd::ifd0) return true;
  return !is_listed(kLayoutTags, field.tag) && !is_listed(kTiffFileOwnTags, field.tag);
}

// An error naming the first field that cannot be read, which a rebuild would lose.
Status first_damaged(const std::vector<ExifField>& fields) {
  const auto damaged = std::find_if(fields.begin(), fields.end(), [](const ExifField& field) { return field.damaged; });
  if (damaged == fields.end()) return {};
  return fail(fmt::format(kUnreadableField, damaged->tag));
}

template <class Keep>
std::vector<ExifField> fields_where(const std::vector<ExifField>& fields, Keep keep) {
  std::vector<ExifField> kept;
  std::copy_if(fields.begin(), fields.end(), std::back_inserter(kept), keep);
  return kept;
}

bool is_unsigned_integer_type(std::uint16_t type) {
  return type == kTiffTypeByte || type == kTiffTypeShort || type == kTiffTypeLong;
}

}  // namespace

// A TIFF file is written anew whatever its size: as it stands it holds the pixels of every page.
// A photo field or an Exif, GPS or Interoperability IFD that cannot be read is still there to
// carry: the file is refused rather than converted without it.
Result<std::optional<Bytes>> read_tiff_file_fields(ByteSpan file, std::size_t limit) {
  const auto read = read_exif_fields(file, ExifScope::first_picture);
  if (!read) {
    if (has_readable_ifd0(file)) return fail(read.error());
    return std::optional<Bytes>();
  }
  const std::vector<ExifField> photo = fields_where(read->fields, is_tiff_file_photo_field);
  if (auto damaged = first_damaged(photo); !damaged) return fail(damaged.error());
  return write_exif_fields(photo, read->order, limit);
}

Result<std::optional<Bytes>> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit) {
  const auto read = read_exif_fields(tiff_data, ExifScope::with_thumbnail);
  if (!read) return fail(read.error());
  if (read->fields.empty()) return std::optional<Bytes>();
  // As they stand, the data carry a damaged field as it is; written anew, they would lose it.
  if (tiff_data.size() <= limit) return std::optional<Bytes>(Bytes(tiff_data.begin(), tiff_data.end()));
  const auto beyond_layout = [](const ExifField& field) { return !is_layout_field(field); };
  const std::vector<ExifField> kept = fields_where(read->fields, beyond_layout);
  if (auto damaged = first_damaged(kept); !damaged) return fail(damaged.error());
  return write_exif_fields(kept, read->order, limit);
}

std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data) {
  const auto field = find_ifd0_field(tiff_data, kTagOrientation);
  if (!field || field->damaged || field->count == 0 || !is_unsigned_integer_type(field->type)) return std::nullopt;
  const auto order = tiff_byte_order(tiff_data);
  std::uint32_t value = field->value[0];
  if (field->type == kTiffTypeShort) value = *load_u16(field->value, 0, *order);
  if (field->type == kTiffTypeLong) value = *load_u32(field->value, 0, *order);
  if (value < 1 || value > 8) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace tosvik
