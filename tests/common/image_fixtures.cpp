/*
 * Builds the image inputs the tests read: one scratch folder per process, file read and write
 * helpers, synthetic pixel images, and encoders that turn them into PNG, JPEG, WebP, GIF, BMP,
 * TIFF, AVIF and HEIF bytes or files through each format's library. Several fixtures start from
 * quadrant_image, whose four solid corners quadrant_colors reads back after a lossy round trip by
 * thresholding each sample. temp_dir creates the scratch folder on its first call and schedules
 * its removal at exit; fresh_folder, write_temp_file, write_tiff and write_heif all write inside
 * it. The JPEG helpers rewrite TurboJPEG output at the marker level, and the EXIF builders emit
 * raw big-endian TIFF blocks.
 */
#include "common/image_fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

namespace tosvik::testing {

namespace {

// A plain buffer, so that the removal at exit does not depend on the order of destructors.
char created_dir[4096];

// Run by atexit once temp_dir has made the folder; errors are ignored because at exit there is no
// test left to fail.
void remove_created_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(created_dir, ignored);
}

}  // namespace

std::string temp_dir() {
  // A function-local static is initialised once, so every call returns the same folder; if the
  // lambda throws, the static stays uninitialised and the next call tries again.
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tosvik-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; the size check leaves room for the terminating null,
    // so a 4095-character path fits the 4096-byte buffer and a 4096-character one throws.
    if (pattern.size() >= sizeof created_dir || ::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    std::memcpy(created_dir, pattern.c_str(), pattern.size() + 1);
    // Registered only after mkdtemp succeeded and the path was copied, so the exit handler always
    // has a real folder to remove.
    std::atexit(remove_created_dir);
    return pattern;
  }();
  return dir;
}

// Deletes whatever an earlier test left under the same name, so each caller starts empty;
// create_directories also makes missing parents, and both calls throw on failure.
std::string fresh_folder(const std::string& name) {
  const std::string path = temp_dir() + "/" + name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// Empty data skips fwrite, since its data() may be null, and still leaves a zero-byte file. The
// write result is checked only after fclose so the handle is closed either way. Returning the path
// lets a call sit inside an expression.
std::string write_file(const std::string& path, ByteSpan data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string write_temp_file(const std::string& name, ByteSpan data) {
  return write_file(temp_dir() + "/" + name, data);
}

// Reads 64 KiB at a time until fread returns 0, which happens at end of file and on a read error
// alike; the stack buffer keeps the loop free of allocations apart from the growing result.
Bytes read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  Bytes data;
  std::uint8_t chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    data.insert(data.end(), chunk, chunk + got);
  std::fclose(file);
  return data;
}

// Packed rgb8, rows top to bottom: red top-left, green top-right, blue bottom-left, white
// bottom-right. The split is at width / 2, so for width 5 columns 0 and 1 are left and 2 to 4
// right.
PixelImage quadrant_image(std::uint32_t width, std::uint32_t height) {
  PixelImage image{width, height, PixelLayout::rgb8, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  auto samples = image.u8();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      std::uint8_t r = 0, g = 0, b = 0;
      if (!right && !bottom) r = 255;
      if (right && !bottom) g = 255;
      if (!right && bottom) b = 255;
      if (right && bottom) r = g = b = 255;
      std::uint8_t* p = &samples[(std::size_t{y} * width + x) * 3];
      p[0] = r, p[1] = g, p[2] = b;
    }
  }
  return image;
}

// Copies each RGB triple and appends the same alpha; the input is read as three samples a pixel,
// so it has to be rgb8.
PixelImage with_alpha(const PixelImage& rgb, std::uint8_t alpha) {
  PixelImage out{rgb.width, rgb.height, PixelLayout::rgba8,
                 std::vector<std::uint8_t>(std::size_t{rgb.width} * rgb.height * 4)};
  auto in = rgb.u8();
  auto o = out.u8();
  for (std::size_t p = 0; p < std::size_t{rgb.width} * rgb.height; ++p) {
    o[p * 4] = in[p * 3], o[p * 4 + 1] = in[p * 3 + 1], o[p * 4 + 2] = in[p * 3 + 2], o[p * 4 + 3] = alpha;
  }
  return out;
}

// Samples each quadrant's centre in the order top-left, top-right, bottom-left, bottom-right: for
// 16 x 16 that is (4,4), (12,4), (4,12), (12,12), so a fresh quadrant_image gives 0xFF0000,
// 0x00FF00, 0x0000FF, 0xFFFFFF. Only the first three samples are read; the channel count sets the
// stride, so rgba8 works too.
std::vector<std::uint32_t> quadrant_colors(const PixelImage& image) {
  const unsigned channels = channel_count(image.layout);
  auto samples = image.u8();
  std::vector<std::uint32_t> colors;
  for (int q = 0; q < 4; ++q) {
    const std::size_t x = image.width / 4 + (q % 2) * (image.width / 2);
    const std::size_t y = image.height / 4 + (q / 2) * (image.height / 2);
    const std::uint8_t* p = &samples[(y * image.width + x) * channels];
    auto level = [](std::uint8_t v) -> std::uint32_t { return v >= 128 ? 255 : 0; };  // lossy codecs blur a little
    colors.push_back(level(p[0]) << 16 | level(p[1]) << 8 | level(p[2]));
  }
  return colors;
}

// SPNG_FMT_RAW asks libspng for no conversion, so the fixture's rows must already hold samples in
// the header's bit depth and colour type.
Bytes encode_png(const PngFixture& fixture) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = fixture.width;
  ihdr.height = fixture.height;
  ihdr.bit_depth = fixture.bit_depth;
  ihdr.color_type = fixture.color_type;
  spng_set_ihdr(ctx, &ihdr);
  if (!fixture.palette_rgb.empty()) {
    spng_plte plte{};
    // Palette bytes are taken as RGB triples; a trailing partial triple is dropped by the
    // division.
    plte.n_entries = static_cast<std::uint32_t>(fixture.palette_rgb.size() / 3);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {fixture.palette_rgb[i * 3], fixture.palette_rgb[i * 3 + 1], fixture.palette_rgb[i * 3 + 2], 0};
    }
    spng_set_plte(ctx, &plte);
  }
  // tRNS bytes are read as the chunk stores them: two big-endian bytes for gray (type 0, e.g.
  // {0x01, 0x02} is 258), six for RGB (type 2), one alpha per palette entry for type 3; other
  // colour types leave the struct zeroed.
  if (fixture.trns) {
    spng_trns trns{};
    const Bytes& t = *fixture.trns;
    if (fixture.color_type == 0) trns.gray = static_cast<std::uint16_t>(t[0] << 8 | t[1]);
    if (fixture.color_type == 2) {
      trns.red = static_cast<std::uint16_t>(t[0] << 8 | t[1]);
      trns.green = static_cast<std::uint16_t>(t[2] << 8 | t[3]);
      trns.blue = static_cast<std::uint16_t>(t[4] << 8 | t[5]);
    }
    if (fixture.color_type == 3) {
      trns.n_type3_entries = static_cast<std::uint32_t>(t.size());
      std::memcpy(trns.type3_alpha, t.data(), t.size());
    }
    spng_set_trns(ctx, &trns);
  }
  // SPNG_ENCODE_FINALIZE writes the closing chunk, so the buffer taken below is a whole file.
  int rc = spng_encode_image(ctx, fixture.rows.data(), fixture.rows.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("spng encode: ") + spng_strerror(rc));
  }
  std::size_t length = 0;
  int error = 0;
  // The buffer belongs to the caller once taken from the context, hence free after the copy.
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  Bytes png(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return png;
}

// A pitch of 0 lets TurboJPEG assume tightly packed rows of width times the pixel size; the output
// buffer it allocates is released with tjFree on both the failing and the succeeding path.
Bytes compress_jpeg(ByteSpan pixels, std::uint32_t width, std::uint32_t height, int pixel_format, int subsampling,
                    int quality, int flags) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), pixel_format, &out,
                  &size, subsampling, quality, flags) != 0) {
    tjFree(out);
    tjDestroy(handle);
    throw std::runtime_error(tjGetErrorStr2(nullptr));
  }
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// gray8 becomes a grayscale JPEG, rgba8 is passed as four CMYK samples, and every other layout as
// RGB; colour images use 4:4:4 so chroma keeps full resolution.
Bytes encode_jpeg_image(const PixelImage& rgb8, int quality) {
  const int pixel_format =
      rgb8.layout == PixelLayout::gray8 ? TJPF_GRAY : (rgb8.layout == PixelLayout::rgba8 ? TJPF_CMYK : TJPF_RGB);
  const int subsampling = pixel_format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
  return compress_jpeg(rgb8.u8(), rgb8.width, rgb8.height, pixel_format, subsampling, quality);
}

// Fills the RGB buffer with i * 7 mod 251, giving 0, 7, 14, … and wrapping before 256, then
// compresses it at 4:2:0, quality 90.
Bytes encode_test_jpeg(int width, int height, int flags) {
  Bytes rgb(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return compress_jpeg(rgb, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), TJPF_RGB, TJSAMP_420,
                       90, flags);
}

// header_size is the two marker bytes plus the big-endian length after FF DA, so only the SOS
// header is copied, not its entropy data: length bytes 00 0C give 14. The copies go after the last
// scan's data and before a new FF D9, making `extra` scans with no data. Throws unless an SOS is
// found and the file ends with FF D9.
Bytes with_extra_scans(const Bytes& jpeg, std::size_t extra) {
  // TurboJPEG stuffs every FF in entropy-coded data, so the last FF DA is the last scan.
  std::size_t sos = jpeg.size() - 2;
  while (sos > 0 && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) --sos;
  // Position 0 holds the start-of-image marker, so reaching it means no scan was found.
  if (sos == 0 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) throw std::runtime_error("no scan to repeat");
  const std::size_t header_size = 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (std::size_t i = 0; i < extra; ++i) out.insert(out.end(), jpeg.begin() + sos, jpeg.begin() + sos + header_size);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Splices `inserted` directly before the second scan's marker; a JPEG with a single scan throws.
Bytes with_bytes_before_second_scan(const Bytes& jpeg, const Bytes& inserted) {
  // TurboJPEG stuffs every FF in entropy-coded data, so the second FF DA is the second scan.
  const Bytes sos = {0xFF, 0xDA};
  const auto first = std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end());
  if (first == jpeg.end()) throw std::runtime_error("no scan");
  // Searching from first + 2 skips the marker already found.
  const auto second = std::search(first + 2, jpeg.end(), sos.begin(), sos.end());
  if (second == jpeg.end()) throw std::runtime_error("no second scan");
  Bytes out(jpeg.begin(), second);
  out.insert(out.end(), inserted.begin(), inserted.end());
  out.insert(out.end(), second, jpeg.end());
  return out;
}

// Gray images are uniform 128, CMYK ones uniform 60 in every sample, and the default is the colour
// quadrant pattern.
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, JpegKind kind) {
  if (kind == JpegKind::gray) {
    PixelImage gray{width, height, PixelLayout::gray8, std::vector<std::uint8_t>(std::size_t{width} * height, 128)};
    return encode_jpeg_image(gray);
  }
  if (kind == JpegKind::cmyk) {
    // Four samples a pixel, compressed from TurboJPEG's CMYK pixel format (a YCCK JPEG).
    PixelImage cmyk{width, height, PixelLayout::rgba8, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 60)};
    return encode_jpeg_image(cmyk);
  }
  return encode_jpeg_image(quadrant_image(width, height));
}

// Lossless encoding returns the quadrant colours exactly; with alpha every pixel gets 128. A size
// of 0 is libwebp's failure signal, and the buffer it returns is freed with WebPFree after
// copying.
Bytes encode_webp(std::uint32_t width, std::uint32_t height, bool alpha) {
  PixelImage rgb = quadrant_image(width, height);
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  if (alpha) {
    PixelImage rgba = with_alpha(rgb, 128);
    size = WebPEncodeLosslessRGBA(rgba.u8().data(), static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(width * 4), &out);
  } else {
    size = WebPEncodeLosslessRGB(rgb.u8().data(), static_cast<int>(width), static_cast<int>(height),
                                 static_cast<int>(width * 3), &out);
  }
  if (size == 0) throw std::runtime_error("WebP encode failed");
  Bytes webp(out, out + size);
  WebPFree(out);
  return webp;
}

namespace {

// giflib's output callback: appends to the Bytes given to EGifOpen as user data and reports every
// byte written, since a shorter count would signal a write error.
int append_to_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// The stored order of an interlaced frame's rows.
std::vector<int> interlaced_rows(int height) {
  std::vector<int> rows;
  // Rows in GIF interlace order; for height 10 that is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
    for (int row = start; row < height; row += step) rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Writes a GIF89a one frame at a time: screen descriptor with the global palette, an optional
// graphics control block, the image descriptor, then one line per row. Each step runs only while
// `ok` holds, and the file is still closed on failure so giflib frees its state before the throw.
Bytes encode_gif(const GifFixture& fixture) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_to_bytes, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  // Every three palette bytes make one colour; when GifMakeMapObject returns null, `ok` is false
  // and no later step runs.
  const int colors = static_cast<int>(fixture.palette.size() / 3);
  std::vector<GifColorType> entries(static_cast<std::size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    entries[static_cast<std::size_t>(i)] = {fixture.palette[3 * i], fixture.palette[3 * i + 1],
                                            fixture.palette[3 * i + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(colors, entries.data());
  bool ok = map != nullptr;
  // The graphics control extension needs the 89a version written in the header.
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, fixture.screen_width, fixture.screen_height, 8, 0, map) == GIF_OK;
  if (ok && fixture.transparent_index) {
    // Packed byte 1 sets the transparency flag, the delay is 0, and the last byte names the
    // transparent index.
    const GifByteType control[4] = {1, 0, 0, *fixture.transparent_index};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, fixture.left, fixture.top, fixture.width, fixture.height, fixture.interlaced,
                              nullptr) == GIF_OK;
  // indices are kept in display order; for an interlaced frame the loop walks them in stored
  // order, so each EGifPutLine receives the row giflib expects next.
  std::vector<int> rows(static_cast<std::size_t>(fixture.height));
  for (int row = 0; row < fixture.height; ++row) rows[static_cast<std::size_t>(row)] = row;
  if (fixture.interlaced) rows = interlaced_rows(fixture.height);
  for (int row : rows) {
    if (!ok) break;
    Bytes line(fixture.indices.begin() + row * fixture.width, fixture.indices.begin() + (row + 1) * fixture.width);
    ok = EGifPutLine(gif, line.data(), fixture.width) == GIF_OK;
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok) throw std::runtime_error("GIF encode failed");
  return out;
}

// Palette indices 0 to 3 are red, green, blue and white, chosen as (bottom ? 2 : 0) + (right ? 1 :
// 0), the same corner layout as quadrant_image.
Bytes quadrant_gif(int width, int height) {
  GifFixture fixture;
  fixture.screen_width = fixture.width = width;
  fixture.screen_height = fixture.height = height;
  fixture.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      fixture.indices.push_back(static_cast<std::uint8_t>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)));
    }
  }
  return encode_gif(fixture);
}

// An uncompressed 24-bit BMP: 14-byte file header plus 40-byte info header give the pixel offset
// 54, and each row is padded to four bytes, so width 5 needs 15 bytes and gets a stride of 16.
Bytes encode_bmp(const PixelImage& rgb8) {
  const std::uint32_t stride = (rgb8.width * 3 + 3) / 4 * 4;
  const std::uint32_t pixel_bytes = stride * rgb8.height;
  Bytes out;
  auto put16 = [&](std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  out.insert(out.end(), {'B', 'M'});
  put32(54 + pixel_bytes);
  put32(0);
  put32(54);
  put32(40);
  put32(rgb8.width);
  // A positive height means rows are stored bottom-up, which is why the loop below starts from the
  // last row.
  put32(rgb8.height);
  put16(1);
  put16(24);
  // The six remaining info-header fields are all zero, the first of them meaning no compression.
  for (int field = 0; field < 6; ++field) put32(0);
  const auto samples = rgb8.u8();
  for (std::uint32_t row = rgb8.height; row-- > 0;) {
    for (std::uint32_t x = 0; x < rgb8.width; ++x) {
      const std::uint8_t* pixel = &samples[(std::size_t{row} * rgb8.width + x) * 3];
      out.insert(out.end(), {pixel[2], pixel[1], pixel[0]});
    }
    // Zero padding up to the stride.
    out.resize(out.size() + stride - rgb8.width * 3);
  }
  return out;
}

// Each sample gets a value from its position so tests can check where a decoded sample came from.
// Rows are generated on demand by row_of and written as 16 x 16 tiles or as two-row strips, plane
// by plane when the configuration is separate. libtiff writes in native byte order, so the 16-bit
// and float samples copied from memory read back as the same values.
std::string write_tiff(const std::string& name, const TiffFixture& fixture) {
  const std::string path = temp_dir() + "/" + name;
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen for writing failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, fixture.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, fixture.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, fixture.samples_per_pixel);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fixture.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, fixture.sample_format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, fixture.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.planar);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, fixture.compression);
  if (fixture.orientation != ORIENTATION_TOPLEFT) TIFFSetField(tiff, TIFFTAG_ORIENTATION, fixture.orientation);
  // RGB and YCbCr carry three colour samples and the rest one; any further samples get an
  // EXTRASAMPLES tag whose first entry is the fixture's kind. CMYK is left out because its four
  // samples are all colour, e.g. RGB with 4 samples gets one extra.
  const unsigned color = fixture.photometric == PHOTOMETRIC_RGB || fixture.photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
  if (fixture.samples_per_pixel > color && fixture.photometric != PHOTOMETRIC_SEPARATED) {
    std::vector<std::uint16_t> extras(fixture.samples_per_pixel - color, EXTRASAMPLE_UNSPECIFIED);
    extras[0] = fixture.extra_sample;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extras.size()), extras.data());
  }
  if (fixture.with_palette) {
    // A colour map of 2^bits entries: red ramps from 0 to 65535 (for 8 bits, i = 255 gives 65535),
    // green is its complement, blue is constant.
    std::vector<std::uint16_t> r(1u << fixture.bits), g(r.size()), b(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      r[i] = static_cast<std::uint16_t>(i * 257 * 255 / (r.size() - 1));
      g[i] = static_cast<std::uint16_t>(65535 - r[i]);
      b[i] = 0x8080;
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  // Separate planes hold one sample a pixel each; contiguous data holds all samples of a pixel
  // together.
  const unsigned planes = fixture.planar == PLANARCONFIG_SEPARATE ? fixture.samples_per_pixel : 1;
  const unsigned per_pixel = planes > 1 ? 1 : fixture.samples_per_pixel;
  // Bytes per stored sample, at least one for depths under 8.
  const std::size_t bytes = fixture.bits / 8 == 0 ? 1 : fixture.bits / 8;
  // One pixel row of one plane, in the stored sample type.
  auto row_of = [&](std::uint32_t y, unsigned plane, std::uint32_t x0, std::uint32_t columns) {
    Bytes row;
    // The packed branch writes one value a pixel, pixel index modulo 2^bits, MSB first: at 4 bits
    // x = 0 lands in the high nibble of byte 0 and x = 1 in the low one, and 3 columns take 2
    // bytes.
    if (fixture.bits < 8) {
      // Packed: the pixel's number modulo the range, MSB first.
      row.assign((std::size_t{columns} * fixture.bits + 7) / 8, 0);
      for (std::uint32_t x = 0; x < columns; ++x) {
        const unsigned v = ((y * fixture.width + x0 + x) % (1u << fixture.bits));
        const std::size_t bit = std::size_t{x} * fixture.bits;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - fixture.bits - bit % 8));
      }
      return row;
    }
    for (std::uint32_t x = 0; x < columns; ++x) {
      for (unsigned s = 0; s < per_pixel; ++s) {
        const std::uint64_t pixel = std::uint64_t{y} * fixture.width + x0 + x;
        // Columns past the image width, in edge tiles, are filled with one zero sample each.
        if (x0 + x >= fixture.width) {
          row.insert(row.end(), bytes, 0);
          continue;
        }
        // n numbers every sample in the image, pixel × samples per pixel plus the sample or plane
        // index; floats store n / 1000, 16-bit samples n × 257 truncated, 8-bit ones n modulo 256.
        const std::uint64_t n = pixel * fixture.samples_per_pixel + (planes > 1 ? plane : s);
        if (fixture.sample_format == SAMPLEFORMAT_IEEEFP) {
          float f = static_cast<float>(n) / 1000.0f;
          const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
          row.insert(row.end(), b, b + 4);
        } else if (fixture.bits == 16) {
          std::uint16_t v = static_cast<std::uint16_t>(n * 257);
          const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
          row.insert(row.end(), b, b + 2);
        } else {
          row.push_back(static_cast<std::uint8_t>(n));
        }
      }
    }
    return row;
  };
  if (fixture.tiled) {
    const std::uint32_t tile = 16;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    for (unsigned p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < fixture.height; ty += tile) {
        for (std::uint32_t tx = 0; tx < fixture.width; tx += tile) {
          Bytes data;
          for (std::uint32_t r = 0; r < tile; ++r) {
            // Tile rows below the image's last row are zero-filled so every tile is full size.
            Bytes row = ty + r < fixture.height ? row_of(ty + r, p, tx, tile) : Bytes(tile * per_pixel * bytes, 0);
            data.insert(data.end(), row.begin(), row.end());
          }
          TIFFWriteTile(tiff, data.data(), tx, ty, 0, static_cast<tsample_t>(p));
        }
      }
    }
  } else {
    // Two rows a strip gives images several strips, so readers cross strip boundaries.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
    for (unsigned p = 0; p < planes; ++p) {
      for (std::uint32_t y = 0; y < fixture.height; ++y) {
        Bytes row = row_of(y, p, 0, fixture.width);
        TIFFWriteScanline(tiff, row.data(), y, static_cast<tsample_t>(p));
      }
    }
  }
  TIFFClose(tiff);
  return path;
}

// Throws when libavif returns no image, so callers always get a non-null handle.
AvifImage new_avif_image(std::uint32_t width, std::uint32_t height, std::uint32_t depth, avifPixelFormat format) {
  AvifImage image{avifImageCreate(width, height, depth, format)};
  if (!image) throw std::runtime_error("avifImageCreate failed");
  return image;
}

// Speed 10 is libavif's fastest setting; lossless pins both colour and alpha quantizers to the
// lossless value. The encoder is destroyed before the result is checked so it is freed on both
// paths, and the output is freed after being copied.
Bytes encode_avif_image(const avifImage& image, avifCodecChoice codec, bool lossless) {
  avifEncoder* encoder = avifEncoderCreate();
  encoder->codecChoice = codec;
  encoder->speed = 10;
  if (lossless) {
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  }
  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder, &image, &output);
  avifEncoderDestroy(encoder);
  if (result != AVIF_RESULT_OK) throw std::runtime_error(std::string("avif encode: ") + avifResultToString(result));
  Bytes avif(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return avif;
}

// Lossless uses 4:4:4 with the identity matrix so RGB is stored without conversion, lossy uses
// 4:2:0; both are full range. With alpha each pixel gets 200. rgb.pixels points into `source`,
// which outlives the conversion call.
Bytes encode_avif(const PixelImage& rgb8, const AvifFixture& fixture) {
  const avifPixelFormat yuv = fixture.lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420;
  AvifImage image = new_avif_image(rgb8.width, rgb8.height, fixture.depth, yuv);
  if (fixture.lossless) image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  image->yuvRange = AVIF_RANGE_FULL;
  PixelImage source = fixture.alpha ? with_alpha(rgb8, 200) : rgb8;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.depth = 8;
  rgb.format = fixture.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.pixels = source.u8().data();
  rgb.rowBytes = rgb8.width * (fixture.alpha ? 4 : 3);
  if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK) throw std::runtime_error("avifImageRGBToYUV failed");
  // Rotation and mirroring are stored as transform properties only; the pixels stay as drawn.
  if (fixture.irot_angle) {
    image->transformFlags |= AVIF_TRANSFORM_IROT;
    image->irot.angle = *fixture.irot_angle;
  }
  if (fixture.imir_mode) {
    image->transformFlags |= AVIF_TRANSFORM_IMIR;
    image->imir.mode = *fixture.imir_mode;
  }
  if (!fixture.exif.empty()) avifImageSetMetadataExif(image.get(), fixture.exif.data(), fixture.exif.size());
  return encode_avif_image(*image, AVIF_CODEC_CHOICE_AUTO, fixture.lossless);
}

// Returns nullopt when libheif has no encoder for the format, letting tests skip; `compression` is
// cast to heif_compression_format and `orientation` to heif_orientation. Rows are copied one at a
// time because libheif's plane stride can exceed width × 3. EXIF is attached to the encoded
// image's handle before the file is written.
std::optional<std::string> write_heif(const std::string& name, const PixelImage& rgb8, int compression, int orientation,
                                      const Bytes& exif) {
  const auto format = static_cast<heif_compression_format>(compression);
  if (!heif_have_encoder_for_format(format)) return std::nullopt;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, format, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* image = nullptr;
  heif_image_create(static_cast<int>(rgb8.width), static_cast<int>(rgb8.height), heif_colorspace_RGB,
                    heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, static_cast<int>(rgb8.width), static_cast<int>(rgb8.height), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < rgb8.height; ++y) {
    std::memcpy(plane + std::size_t{y} * stride, rgb8.u8().data() + std::size_t{y} * rgb8.width * 3, rgb8.width * 3);
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* handle = nullptr;
  heif_error error = heif_context_encode_image(context, image, encoder, options, &handle);
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string("heif encode: ") + error.message);
  if (!exif.empty()) heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
  const std::string path = temp_dir() + "/" + name;
  error = heif_context_write_to_file(context, path.c_str());
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string("heif write: ") + error.message);
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return path;
}

Bytes exif_with_orientation(std::uint16_t orientation) {
  // "MM", 42, IFD at 8: one entry (tag 0x0112, SHORT, count 1, value), next IFD 0.
  // clang-format off
  const auto high = static_cast<std::uint8_t>(orientation >> 8);
  const auto low = static_cast<std::uint8_t>(orientation);
  // 26 bytes in all; the SHORT value sits big-endian in the first two bytes of its four-byte value
  // field, so orientation 6 is 00 06 00 00.
  return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8,
               0, 1,
               0x01, 0x12, 0, 3, 0, 0, 0, 1, high, low, 0, 0,
               0, 0, 0, 0};
  // clang-format on
}

// The description data starts at offset 38: 8 header bytes, 2 for the count, two 12-byte entries
// and 4 for the next-IFD offset. Entries stay in ascending tag order. The 70000-byte string is
// 69999 'd' then a null, so the block is 70038 bytes, more than the 65535 a 16-bit segment length
// can describe.
Bytes exif_too_large_to_keep() {
  constexpr std::uint32_t kDescription = 70000;
  // IFD0 at 8 with two entries: Make "Big" in its value field, ImageDescription after the IFD.
  Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
  append_u16be(exif, 0x010E), append_u16be(exif, 2), append_u32be(exif, kDescription), append_u32be(exif, 38);
  append_u16be(exif, 0x010F), append_u16be(exif, 2), append_u32be(exif, 4), append_bytes(exif, Bytes{'B', 'i', 'g', 0});
  append_u32be(exif, 0);
  exif.resize(exif.size() + kDescription - 1, 'd');
  exif.push_back(0);
  return exif;
}

}  // namespace tosvik::testing
