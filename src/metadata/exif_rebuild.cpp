#include "metadata/exif_rebuild.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string>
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

// The library's groups for IFD0 and the thumbnail IFD.
constexpr std::string_view kIfd0Group = "Image";
constexpr std::string_view kThumbnailGroup = "Thumbnail";

void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

bool is_layout_field(const Exiv2::Exifdatum& field) {
  const std::string group = field.groupName();
  if (group != kIfd0Group && group != kThumbnailGroup) return false;
  return std::find(kLayoutTags.begin(), kLayoutTags.end(), field.tag()) != kLayoutTags.end();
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

std::optional<Bytes> rebuild_without_layout(const Exiv2::ExifData& fields, Exiv2::ByteOrder order, std::size_t limit) {
  Exiv2::ExifData kept;
  for (const Exiv2::Exifdatum& field : fields) {
    if (!is_layout_field(field)) kept.add(field);
  }
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, order, kept);
  if (blob.empty() || blob.size() > limit) return std::nullopt;
  if (!keeps_every_field(kept, blob.data(), blob.size())) return std::nullopt;
  return Bytes(blob.begin(), blob.end());
}

bool is_unsigned_integer_type(Exiv2::TypeId type) {
  return type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong;
}

}  // namespace

ExifReading read_exif_fields(ByteSpan tiff_data, std::size_t limit) {
  ExifReading reading;
  if (tiff_data.size() > std::numeric_limits<std::uint32_t>::max()) return reading;
  silence_library_log();
  try {
    Exiv2::ExifData fields;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(fields, tiff_data.data(), static_cast<std::uint32_t>(tiff_data.size()));
    reading.carries_fields = std::any_of(fields.begin(), fields.end(),
                                         [](const Exiv2::Exifdatum& field) { return !is_layout_field(field); });
    if (order == Exiv2::invalidByteOrder || fields.empty()) return reading;
    if (tiff_data.size() <= limit) {
      reading.within_limit = Bytes(tiff_data.begin(), tiff_data.end());
    } else {
      reading.within_limit = rebuild_without_layout(fields, order, limit);
    }
  } catch (...) {
    // The library reports malformed data by throwing; for us that is EXIF that cannot be carried.
  }
  return reading;
}

std::optional<Bytes> exif_data_within_limit(ByteSpan tiff_data, std::size_t limit) {
  return read_exif_fields(tiff_data, limit).within_limit;
}

std::optional<std::uint16_t> exif_orientation(ByteSpan tiff_data) {
  if (tiff_data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  silence_library_log();
  try {
    Exiv2::ExifData fields;
    Exiv2::ExifParser::decode(fields, tiff_data.data(), static_cast<std::uint32_t>(tiff_data.size()));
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
