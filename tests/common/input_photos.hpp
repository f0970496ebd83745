#pragma once
// A folder of small input photos of every kind the converter reads, written by the image
// libraries themselves. Each decodable photo shows the four coloured quarters of
// quadrant_image() when displayed upright (red top left, green top right, blue bottom left,
// white bottom right), whatever way its pixels are stored, so a test sees where each corner
// of an input ended up in an output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"

namespace tosvik::testing {

// Displayed size of every decodable photo: landscape, so a missed or doubled turn shows.
inline constexpr std::uint32_t kPhotoWidth = 240;
inline constexpr std::uint32_t kPhotoHeight = 160;

// GPS latitude written into the photos that carry GPS data.
inline constexpr double kPhotoLatitude = 35.5;

struct InputPhoto {
  std::string name;  // file name, e.g. "oriented.jpg"
  std::string path;
  bool decodable = true;
  std::uint16_t exif_orientation = 0;     // 0 without EXIF
  bool orientation_in_container = false;  // irot/imir turn the pixels when decoded
  bool has_gps = false;
  bool has_thumbnail = false;
  bool has_xmp = false;
  bool has_alpha = false;
  std::optional<std::string> icc_description;  // of an embedded profile
};

// Writes every photo into `folder` (which must exist) and describes it:
//   oriented.jpg  stored sideways with EXIF orientation 6, GPS, a thumbnail and XMP
//   alpha.png     RGBA (alpha 200, a fully transparent centre) with gAMA and cHRM
//   wide16.png    16-bit RGB with an Adobe RGB (1998) iCCP profile
//   meta.webp     stored upside down with EXIF orientation 3 (and GPS), an sRGB ICC profile
//                 and XMP
//   rotated.avif  turned by an irot property, with EXIF orientation 6
//   plain.tiff    8-bit RGB
//   photo.heic    HEVC (AV1 in photo.heif when libheif cannot encode HEVC), turned by irot
//   untagged.jpg  no metadata at all
//   cmyk.jpg      CMYK, which the converter refuses
//   damaged.jpg   a JPEG cut off inside its header
std::vector<InputPhoto> write_input_photos(const std::string& folder);

// The photo of that name from a list written by write_input_photos.
const InputPhoto& photo_named(const std::vector<InputPhoto>& photos, const std::string& name);

// TIFF-structured EXIF data (big-endian) with Make, the orientation, the stored pixel size, a
// GPS latitude when `gps` and a small JPEG thumbnail when `thumbnail`.
Bytes photo_exif(std::uint16_t orientation, std::uint32_t width, std::uint32_t height, bool gps, bool thumbnail);

// An XMP packet stating the orientation and the pixel size in tiff: and exif: properties.
std::string photo_xmp(std::uint16_t orientation, std::uint32_t width, std::uint32_t height);

}  // namespace tosvik::testing
