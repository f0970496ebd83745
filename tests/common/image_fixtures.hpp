#pragma once
// Test pictures made with the image libraries themselves, and small file helpers.

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"

namespace tosvik::testing {

// A fresh empty directory for this test process.
std::string temp_dir();
// temp_dir()/name, emptied or created; returns the path.
std::string fresh_folder(const std::string& name);
// Writes `data` to `path` and returns the path; throws when it cannot.
std::string write_file(const std::string& path, ByteSpan data);
// Writes `data` to temp_dir()/name and returns the path.
std::string write_temp_file(const std::string& name, ByteSpan data);
// The whole file at `path`.
Bytes read_file(const std::string& path);

// 8-bit RGB picture of four coloured quarters: red top left, green top right, blue bottom
// left, white bottom right; orientation is told by where the colours are.
PixelImage quadrant_image(std::uint32_t width, std::uint32_t height);
PixelImage with_alpha(const PixelImage& rgb, std::uint8_t alpha);
// The colour of the quarter around the centre of each quarter: TL, TR, BL, BR, as RGB.
std::vector<std::uint32_t> quadrant_colors(const PixelImage& image);

struct PngFixture {
  std::uint32_t width = 4, height = 3;
  std::uint8_t color_type = 2;  // PNG colour type
  std::uint8_t bit_depth = 8;
  Bytes rows;                             // packed rows as stored in the PNG (16-bit big-endian)
  std::vector<std::uint8_t> palette_rgb;  // for colour type 3
  std::optional<Bytes> trns;              // raw tRNS payload
};
Bytes encode_png(const PngFixture& fixture);

enum class JpegKind { rgb, gray, cmyk };
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, JpegKind kind = JpegKind::rgb);
Bytes encode_jpeg_image(const PixelImage& rgb8, int quality = 95);
// A TurboJPEG encoding of `pixels` (TJPF_* `pixel_format`, TJSAMP_* `subsampling`, TJFLAG_*
// `flags`); throws when TurboJPEG refuses.
Bytes compress_jpeg(ByteSpan pixels, std::uint32_t width, std::uint32_t height, int pixel_format, int subsampling,
                    int quality, int flags = 0);
// A 4:2:0 JPEG at quality 90 of a patterned RGB image.
Bytes encode_test_jpeg(int width, int height, int flags = 0);
// `jpeg` with `extra` more scans before its EOI: copies of its last scan's header without
// entropy-coded data, each of which libjpeg decodes, with a warning, as a pass over the image.
// Such scans cost a few bytes each, so a small file can hold thousands.
Bytes with_extra_scans(const Bytes& jpeg, std::size_t extra);
// `jpeg` with `inserted` right in front of its second scan's SOS marker.
Bytes with_bytes_before_second_scan(const Bytes& jpeg, const Bytes& inserted);

Bytes encode_webp(std::uint32_t width, std::uint32_t height, bool alpha);

// A GIF of one frame made with giflib's encoder: `indices` (frame width × height, row by row)
// into `palette` (RGB triples, a power of two of them), placed at left/top on the screen.
struct GifFixture {
  int screen_width = 0;
  int screen_height = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  Bytes palette;
  Bytes indices;
  bool interlaced = false;
  std::optional<std::uint8_t> transparent_index;
};
Bytes encode_gif(const GifFixture& fixture);
// The quadrant picture as a GIF of four colours.
Bytes quadrant_gif(int width, int height);

// An uncompressed 24-bit BMP of an 8-bit RGB picture, stored bottom row first.
Bytes encode_bmp(const PixelImage& rgb8);

struct TiffFixture {
  std::uint32_t width = 5, height = 4;
  std::uint16_t samples_per_pixel = 3;
  std::uint16_t bits = 8;
  std::uint16_t sample_format = 1;  // SAMPLEFORMAT_UINT
  std::uint16_t photometric = 2;    // PHOTOMETRIC_RGB
  std::uint16_t planar = 1;         // PLANARCONFIG_CONTIG
  bool tiled = false;
  std::uint16_t extra_sample = 2;  // EXTRASAMPLE_UNASSALPHA, when there is an extra sample
  std::uint16_t compression = 1;
  bool with_palette = false;
  std::uint16_t orientation = 1;  // ORIENTATION_TOPLEFT; other values are written as the tag
};
// Writes a TIFF whose sample s of pixel p holds (p * samples_per_pixel + s) scaled to the type
// (integers modulo their range, floats divided by 1000); returns the path.
std::string write_tiff(const std::string& name, const TiffFixture& fixture);

struct AvifFixture {
  std::uint32_t depth = 8;
  bool alpha = false;
  bool lossless = true;
  std::optional<std::uint8_t> irot_angle;  // anticlockwise quarter turns
  std::optional<std::uint8_t> imir_mode;   // 0 top-bottom, 1 left-right
  Bytes exif;                              // TIFF-structured EXIF payload, if any
};
Bytes encode_avif(const PixelImage& rgb8, const AvifFixture& fixture);

struct AvifImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using AvifImage = std::unique_ptr<avifImage, AvifImageDeleter>;

// A libavif image of that size, planes not yet allocated; throws when libavif refuses.
AvifImage new_avif_image(std::uint32_t width, std::uint32_t height, std::uint32_t depth, avifPixelFormat format);
// Encodes a filled-in libavif image at speed 10 with `codec`, at the lossless quantizers when
// `lossless`; throws when libavif refuses.
Bytes encode_avif_image(const avifImage& image, avifCodecChoice codec = AVIF_CODEC_CHOICE_AUTO, bool lossless = false);

// Writes a HEIF file encoded with `compression` (heif_compression_format) holding `rgb8`,
// with the given EXIF orientation turned into irot/imir, and `exif` when not empty.
// Returns nothing when libheif has no encoder for that compression.
std::optional<std::string> write_heif(const std::string& name, const PixelImage& rgb8, int compression, int orientation,
                                      const Bytes& exif = {});

// A minimal big-endian TIFF-structured EXIF payload with one Orientation entry.
Bytes exif_with_orientation(std::uint16_t orientation);

// Big-endian EXIF data too large for one segment even when written anew: a Make and an
// ImageDescription of 70,000 bytes.
Bytes exif_too_large_to_keep();

}  // namespace tosvik::testing
