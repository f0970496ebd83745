#include "metadata/exif_rebuild.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The EXIF library's headers still use std::auto_ptr; keep its warnings to this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace tosvik {
namespace {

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
    0x935C,                          // ImageSourceData (an editor's layered copy of the pixels)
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
});

// The links to the Exif, GPS and Interoperability IFDs: structure rather than fields, which the
// writer makes anew wherever those IFDs have fields.
constexpr std::array<std::uint16_t, 3> kIfdPointerTags = {0x8769, 0x8825, 0xA005};

// The library's groups for IFD0 and the thumbnail IFD.
constexpr std::string_view kIfd0Group = "Image";
constexpr std::string_view kThumbnailGroup = "Thumbnail";

// The groups of a TIFF file's Exif, GPS and Interoperability IFDs. The library names the file's
// later pages Thumbnail, Image2, Image3 and its sub-IFDs SubImage1 and on: other pictures.
constexpr std::array<std::string_view, 3> kPhotoIfdGroups = {"Photo", "GPSInfo", "Iop"};

using FieldFilter = bool (*)(const Exiv2::Exifdatum&);

void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

template <std::size_t N>
bool is_listed(const std::array<std::uint16_t, N>& tags, std::uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_layout_field(const Exiv2::Exifdatum& field) {
  const std::string group = field.groupName();
  if (group != kIfd0Group && group != kThumbnailGroup) return false;
  return is_listed(kLayoutTags, field.tag());
}

bool is_beyond_layout(const Exiv2::Exifdatum& field) { return !is_layout_field(field); }

// Maker notes hang off the Exif IFD, so they belong to the photo metadata too.
bool is_tiff_file_photo_field(const Exiv2::Exifdatum& field) {
  if (is_listed(kIfdPointerTags, field.tag())) return false;
  const std::string group = field.groupName();
  if (group == kIfd0Group) return !is_listed(kLayoutTags, field.tag()) && !is_listed(kTiffFileOwnTags, field.tag());
  return std::find(kPhotoIfdGroups.begin(), kPhotoIfdGroups.end(), group) != kPhotoIfdGroups.end() ||
         Exiv2::ExifTags::isMakerGroup(group);
}

Exiv2::ExifData fields_where(const Exiv2::ExifData& fields, FieldFilter keep) {
  Exiv2::ExifData kept;
  for (const Exiv2::Exifdatum& field : fields) {
    if (keep(field)) kept.add(field);
  }
  return kept;
}

// The library reports malformed data by throwing; the callers take that as data that cannot be
// carried.
Exiv2::ByteOrder decode_fields(ByteSpan tiff_data, Exiv2::ExifData& fields) {
  return Exiv2::ExifParser::decode(fields, tiff_data.data(), static_cast<std::uint32_t>(tiff_data.size()));
}

using FieldKeys = std::vector<std::pair<std::string, std::uint16_t>>;

FieldKeys field_keys(const Exiv2::ExifData& fields) {
  FieldKeys keys;
  for (const Exiv2::Exifdatum& field : fields) keys.emplace_back(field.groupName(), field.tag());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The writer leaves out some fields on its own (the XMP and IPTC blocks of IFD0, and large
// fields when its first attempt is too big); a result missing any field it was given would
// carry the EXIF incompletely, so it counts as a failure.
bool keeps_every_field(const Exiv2::ExifData& given, const Exiv2::byte* written, std::size_t size) {
  Exiv2::ExifData reread;
  Exiv2::ExifParser::decode(reread, written, static_cast<std::uint32_t>(size));
  const FieldKeys wanted = field_keys(given);
  const FieldKeys found = field_keys(reread);
  return std::includes(found.begin(), found.end(), wanted.begin(), wanted.end());
}

std::optional<Bytes> write_fields(const Exiv2::ExifData& fields, Exiv2::ByteOrder order, std::size_t limit) {
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, fields);
  if (blob.empty() || blob.size() > limit) return std::nullopt;
  if (!keeps_every_field(fields, blob.data(), blob.size())) return std::nullopt;
  return Bytes(blob.begin(), blob.end());
}

bool is_unsigned_integer_type(Exiv2::TypeId type) {
  return type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong;
}

bool fits_library(ByteSpan tiff_data) { return tiff_data.size() <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

// A TIFF file is written anew whatever its size: as it stands it holds the pixels of every page.
TiffFileFields read_tiff_file_fields(ByteSpan file, std::size_t limit) {
  TiffFileFields reading;
  if (!fits_library(file)) return reading;
  silence_library_log();
  try {
    Exiv2::ExifData fields;
    const Exiv2::ByteOrder order = decode_fields(file, fields);
    if (order == Exiv2::invalidByteOrder) return reading;
    const Exiv2::ExifData photo = fields_where(fields, is_tiff_file_photo_field);
    reading.carries_fields = !photo.empty();
    if (reading.carries_fields) reading.within_limit = write_fields(photo, order, limit);
  } catch (...) {
    // Fields found before the failure stay found, with nothing to carry them: refused, not dropped.
  }
  return reading;
}

std::optional<Bytes> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit) {
  if (!fits_library(tiff_data)) return std::nullopt;
  silence_library_log();
  try {
    Exiv2::ExifData fields;
    const Exiv2::ByteOrder order = decode_fields(tiff_data, fields);
    if (order == Exiv2::invalidByteOrder || fields.empty()) return std::nullopt;
    if (tiff_data.size() <= limit) return Bytes(tiff_data.begin(), tiff_data.end());
    return write_fields(fields_where(fields, is_beyond_layout), order, limit);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data) {
  if (!fits_library(tiff_data)) return std::nullopt;
  silence_library_log();
  try {
    Exiv2::ExifData fields;
    decode_fields(tiff_data, fields);
    const auto field = fields.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (field == fields.end() || field->count() == 0 || !is_unsigned_integer_type(field->typeId())) {
      return std::nullopt;
    }
    const long value = field->toLong(0);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  } catch (...) {
    // Damaged EXIF only means there is no orientation to apply.
    return std::nullopt;
  }
}

}  // namespace tosvik
