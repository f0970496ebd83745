/*
 * Builds the test photo set: each writer takes the upright quadrant picture, stores it turned by
 * stored_for_orientation so that its EXIF orientation (or irot) shows it upright again, encodes it
 * with the format's own library and adds metadata made by photo_exif and photo_xmp.
 * write_input_photos gives each InputPhoto its path in the folder through its add lambda before
 * the matching writer runs, so the description and the file agree. PhotoExifFields keeps the value
 * bytes apart from the field list, so earlier values stay in place while more fields are added.
 * photo_named finds a photo by name afterwards.
 */
#include "common/input_photos.hpp"

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <deque>
#include <stdexcept>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/output_checks.hpp"
#include "common/test_profiles.hpp"
#include "metadata/exif_writer.hpp"

namespace tosvik::testing {
namespace {

// The 16-bit length counts its own two bytes, the identifier and the payload but not the FF E1
// marker, so the segment is 2 + length bytes: a 6-byte identifier and a 100-byte payload give
// length 108 and a 110-byte segment. A length above 0xFFFF cannot fit the field, so it throws
// instead.
Bytes app1_segment(std::string_view identifier, ByteSpan payload) {
  const std::size_t length = 2 + identifier.size() + payload.size();
  if (length > 0xFFFF) throw std::runtime_error("APP1 payload too large");
  Bytes segment(2 + length);
  segment[0] = 0xFF, segment[1] = 0xE1;
  segment[2] = static_cast<std::uint8_t>(length >> 8), segment[3] = static_cast<std::uint8_t>(length);
  std::memcpy(segment.data() + 4, identifier.data(), identifier.size());
  if (!payload.empty()) std::memcpy(segment.data() + 4 + identifier.size(), payload.data(), payload.size());
  return segment;
}

// The size is given explicitly so the trailing NULs belong to the identifier; built from the bare
// literal, the view would stop at the first NUL.
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};
constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};

// Segments go right after SOI, in the order given.
Bytes with_segments_after_soi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  // Keeps the 2-byte SOI marker first, so `jpeg` must hold at least those two bytes.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& segment : segments) out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

InputPhoto photo_called(const std::string& name) {
  InputPhoto photo;
  photo.name = name;
  return photo;
}

PixelImage upright_photo() { return quadrant_image(kPhotoWidth, kPhotoHeight); }

// The upright picture stored so that the EXIF orientation shows it upright again.
PixelImage stored_for_orientation(std::uint16_t orientation) {
  // For orientation 6 the stored picture is 160×240, since a quarter turn swaps width and height.
  // Mirrored orientations (2, 4, 5, 7) and any other value fall back to the upright picture.
  switch (orientation) {
    case 3: return turned_clockwise(upright_photo(), 2);
    case 6: return turned_clockwise(upright_photo(), 3);
    case 8: return turned_clockwise(upright_photo(), 1);
    default: return upright_photo();
  }
}

std::vector<std::uint16_t> samples16(const PixelImage& rgb8) {
  std::vector<std::uint16_t> out(rgb8.u8().size());
  // Multiplying by 257 maps 0..255 exactly onto 0..65535: 255 × 257 = 65535 and 128 × 257 = 32896.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(rgb8.u8()[i] * 257);
  return out;
}

// PNG rows for colour type 2 or 6 at 8 or 16 bits, as they are stored.
Bytes png_rows(const PixelImage& image, unsigned bits) {
  Bytes rows;
  if (bits == 16) {
    for (std::uint16_t v : samples16(image)) append_u16be(rows, v);
  } else {
    rows.assign(image.u8().begin(), image.u8().end());
  }
  return rows;
}

Bytes u32be(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) append_u32be(out, v);
  return out;
}

// An encoded PNG with `chunks` (type, data) inserted after IHDR.
Bytes png_with_chunks(const Bytes& png, const std::vector<std::pair<std::string, Bytes>>& chunks) {
  // 8 bytes of PNG signature plus the 25-byte IHDR chunk (length 4, type 4, data 13, CRC 4); IHDR
  // is always the first chunk, so the inserted chunks land ahead of IDAT.
  constexpr std::size_t kIhdrEnd = 8 + 25;
  Bytes out(png.begin(), png.begin() + kIhdrEnd);
  for (const auto& [type, data] : chunks) append_bytes(out, test::png_chunk(type, data));
  out.insert(out.end(), png.begin() + kIhdrEnd, png.end());
  return out;
}

PixelImage alpha_photo() {
  PixelImage rgba = with_alpha(upright_photo(), 200);
  auto samples = rgba.u8();
  // A fully transparent square in the middle, away from where the quarters are sampled.
  for (std::uint32_t y = kPhotoHeight * 7 / 16; y < kPhotoHeight * 9 / 16; ++y) {
    for (std::uint32_t x = kPhotoWidth * 7 / 16; x < kPhotoWidth * 9 / 16; ++x)
      samples[(y * kPhotoWidth + x) * 4 + 3] = 0;
  }
  return rgba;
}

void write_oriented_jpeg(const std::string& path) {
  const PixelImage stored = stored_for_orientation(6);
  const Bytes exif = photo_exif(6, stored.width, stored.height, true, true);
  const std::string xmp = photo_xmp(6, stored.width, stored.height);
  const Bytes jpeg = encode_jpeg_image(stored);
  // The EXIF segment comes before the XMP segment, both ahead of every segment the encoder wrote.
  write_file(path, with_segments_after_soi(
                       jpeg, {app1_segment(kExifIdentifier, exif),
                              app1_segment(kXmpIdentifier,
                                           ByteSpan(reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()))}));
}

void write_alpha_png(const std::string& path) {
  const PixelImage rgba = alpha_photo();
  const Bytes png = encode_png(PngFixture{kPhotoWidth, kPhotoHeight, 6, 8, png_rows(rgba, 8), {}, {}});
  // The sRGB curve and primaries written as gAMA and cHRM.
  write_file(path, png_with_chunks(png, {{"gAMA", u32be({45455})},
                                         {"cHRM", u32be({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})}}));
}

void write_wide_png(const std::string& path, const Bytes& profile) {
  // Colour type 2 at 16 bits, so every sample comes from samples16 and is stored big-endian.
  const Bytes png = encode_png(PngFixture{kPhotoWidth, kPhotoHeight, 2, 16, png_rows(upright_photo(), 16), {}, {}});
  write_file(path, png_with_chunks(png, {{"iCCP", test::iccp_payload(profile, "Adobe RGB")}}));
}

void write_meta_webp(const std::string& path) {
  const PixelImage stored = stored_for_orientation(3);
  std::uint8_t* encoded = nullptr;
  // The stride is width × 3 because the pixels are packed 8-bit RGB; WebPEncodeRGB returns 0 and
  // allocates nothing when it fails.
  const std::size_t size = WebPEncodeRGB(stored.u8().data(), static_cast<int>(stored.width),
                                         static_cast<int>(stored.height), static_cast<int>(stored.width * 3), 90,
                                         &encoded);
  if (size == 0) throw std::runtime_error("WebP encode failed");
  const Bytes icc = test::srgb_profile_bytes();
  const Bytes exif = photo_exif(3, stored.width, stored.height, true, false);
  const std::string xmp = photo_xmp(3, stored.width, stored.height);
  WebPMux* mux = WebPMuxNew();
  const WebPData image{encoded, size};
  const WebPData icc_data{icc.data(), icc.size()};
  const WebPData exif_data{exif.data(), exif.size()};
  const WebPData xmp_data{reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()};
  // With copy_data set to 1 the mux keeps its own copies, so the local icc, exif and xmp buffers
  // only need to live until this function returns.
  WebPMuxSetImage(mux, &image, 1);
  WebPMuxSetChunk(mux, "ICCP", &icc_data, 1);
  WebPMuxSetChunk(mux, "EXIF", &exif_data, 1);
  WebPMuxSetChunk(mux, "XMP ", &xmp_data, 1);
  WebPData assembled{};
  const WebPMuxError error = WebPMuxAssemble(mux, &assembled);
  WebPMuxDelete(mux);
  // The encoded bitstream belongs to libwebp and is released with WebPFree only after the mux has
  // been deleted.
  WebPFree(encoded);
  if (error != WEBP_MUX_OK) throw std::runtime_error("WebP mux failed");
  write_file(path, ByteSpan(assembled.bytes, assembled.size));
  // The assembled file is memory owned by libwebp, so it is released with WebPDataClear once
  // written.
  WebPDataClear(&assembled);
}

void write_rotated_avif(const std::string& path) {
  // irot 3 (three anticlockwise quarter turns) shows the picture as EXIF orientation 6 would;
  // libavif derives the same irot from the EXIF orientation.
  const PixelImage stored = stored_for_orientation(6);
  AvifFixture fixture;
  fixture.irot_angle = 3;
  // This EXIF has neither GPS nor a thumbnail.
  fixture.exif = photo_exif(6, stored.width, stored.height, false, false);
  write_file(path, encode_avif(stored, fixture));
}

void write_plain_tiff(const std::string& path) {
  const PixelImage image = upright_photo();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // 16 rows per strip splits the 160 rows into 10 strips.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Each row is width × 3 bytes of packed RGB; the const_cast is there because TIFFWriteScanline
    // takes a non-const buffer.
    TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(image.u8().data()) + std::size_t{y} * image.width * 3, y, 0);
  }
  TIFFClose(tiff);
}

// HEVC in a .heic file when libheif can encode it, else AV1 in a .heif file.
InputPhoto write_heif_photo(const std::string& folder) {
  const PixelImage stored = stored_for_orientation(6);
  const Bytes exif = photo_exif(6, stored.width, stored.height, false, false);
  std::optional<std::string> path = write_heif("photo.heic", stored, heif_compression_HEVC, 6, exif);
  if (!path) path = write_heif("photo.heif", stored, heif_compression_AV1, 6, exif);
  if (!path) throw std::runtime_error("libheif has no HEVC or AV1 encoder");
  // When the returned path has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path
  // is taken as the name.
  const std::string name = path->substr(path->rfind('/') + 1);
  const std::string target = folder + "/" + name;
  // The file write_heif returned is copied into `folder`, so this photo gets its path here instead
  // of through write_input_photos' add lambda.
  write_file(target, read_file(*path));
  InputPhoto photo = photo_called(name);
  photo.path = target;
  photo.exif_orientation = 6;
  photo.orientation_in_container = true;
  return photo;
}

}  // namespace

namespace {

// Big-endian EXIF fields with the storage of their values.
class PhotoExifFields {
 public:
  void add(ExifIfd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value) {
    // values_ is a deque, so adding a value never moves the earlier ones that previous fields
    // refer to.
    const Bytes& stored = values_.emplace_back(std::move(value));
    fields_.push_back({ifd, tag, type, count, stored, 0, false, stored});
  }
  void ascii(ExifIfd ifd, std::uint16_t tag, std::string_view text) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    // The trailing NUL is part of the count: "N" is written as type 2 with count 2.
    add(ifd, tag, 2, static_cast<std::uint32_t>(value.size()), std::move(value));
  }
  void u16(ExifIfd ifd, std::uint16_t tag, std::uint16_t number) {
    Bytes value;
    append_u16be(value, number);
    add(ifd, tag, 3, 1, std::move(value));
  }
  void u32(ExifIfd ifd, std::uint16_t tag, std::uint32_t number) {
    Bytes value;
    append_u32be(value, number);
    add(ifd, tag, 4, 1, std::move(value));
  }
  void rationals(ExifIfd ifd, std::uint16_t tag, std::initializer_list<std::uint32_t> numerators) {
    Bytes value;
    // Each value is a whole number over 1, so {35, 30, 0} gives 35/1, 30/1, 0/1, which is 35°30'0"
    // (kPhotoLatitude 35.5) in 24 bytes with count 3.
    for (std::uint32_t n : numerators) append_u32be(value, n), append_u32be(value, 1);
    add(ifd, tag, 5, static_cast<std::uint32_t>(numerators.size()), std::move(value));
  }
  // The last field, a LONG, given another value; the size of what is written stays the same.
  void set_last_u32(std::uint32_t number) { store_u32(values_.back(), 0, number, Endian::big); }
  Bytes write() const { return **write_exif_fields(fields_, Endian::big, 65527); }

 private:
  std::deque<Bytes> values_;
  std::vector<ExifField> fields_;
};

}  // namespace

Bytes photo_exif(std::uint16_t orientation, std::uint32_t width, std::uint32_t height, bool gps, bool thumbnail) {
  PhotoExifFields exif;
  // 0x010F is Make and 0x0112 Orientation in IFD0; 0xA002 and 0xA003 are the pixel width and
  // height in the EXIF IFD.
  exif.ascii(ExifIfd::ifd0, 0x010F, "Tosvik test camera");
  exif.u16(ExifIfd::ifd0, 0x0112, orientation);
  exif.u32(ExifIfd::exif, 0xA002, width);
  exif.u32(ExifIfd::exif, 0xA003, height);
  if (gps) {
    exif.add(ExifIfd::gps, 0x0000, 1, 4, Bytes{2, 3, 0, 0});
    exif.ascii(ExifIfd::gps, 0x0001, "N");
    exif.rationals(ExifIfd::gps, 0x0002, {35, 30, 0});
    exif.ascii(ExifIfd::gps, 0x0003, "E");
    exif.rationals(ExifIfd::gps, 0x0004, {139, 45, 0});
  }
  if (!thumbnail) return exif.write();
  // The thumbnail's bytes follow the written fields, which do not change size with its offset.
  const Bytes jpeg = encode_jpeg_image(quadrant_image(24, 16), 70);
  // Compression 6 (JPEG), then the thumbnail's length (0x0202) and offset (0x0201). The offset
  // must be added last because set_last_u32 changes the last field.
  exif.u16(ExifIfd::thumbnail, 0x0103, 6);
  exif.u32(ExifIfd::thumbnail, 0x0202, static_cast<std::uint32_t>(jpeg.size()));
  exif.u32(ExifIfd::thumbnail, 0x0201, 0);
  // A first write with offset 0 gives the size of the TIFF data; the offset becomes that size, and
  // the second write has the same length, so the thumbnail appended to it starts exactly at that
  // offset.
  exif.set_last_u32(static_cast<std::uint32_t>(exif.write().size()));
  Bytes data = exif.write();
  append_bytes(data, jpeg);
  return data;
}

std::string photo_xmp(std::uint16_t orientation, std::uint32_t width, std::uint32_t height) {
  const std::string w = std::to_string(width), h = std::to_string(height), o = std::to_string(orientation);
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
         " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " tiff:Orientation=\"" +
         o + "\" tiff:ImageWidth=\"" + w + "\" tiff:ImageLength=\"" + h + "\" exif:PixelXDimension=\"" + w +
         "\" exif:PixelYDimension=\"" + h +
         "\"><dc:creator><rdf:Seq><rdf:li>Tosvik tester</rdf:li></rdf:Seq></dc:creator>"
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

std::vector<InputPhoto> write_input_photos(const std::string& folder) {
  std::vector<InputPhoto> photos;
  // The lambda's return type is deduced as std::string, so it returns a copy of the path, which a
  // later push_back that reallocates `photos` cannot invalidate.
  auto add = [&](InputPhoto photo) {
    photo.path = folder + "/" + photo.name;
    photos.push_back(std::move(photo));
    return photos.back().path;
  };

  InputPhoto oriented = photo_called("oriented.jpg");
  oriented.exif_orientation = 6;
  oriented.has_gps = oriented.has_thumbnail = oriented.has_xmp = true;
  write_oriented_jpeg(add(oriented));

  InputPhoto alpha = photo_called("alpha.png");
  alpha.has_alpha = true;
  write_alpha_png(add(alpha));

  const std::string wide_name = "Adobe RGB (1998) test";
  InputPhoto wide = photo_called("wide16.png");
  wide.icc_description = wide_name;
  write_wide_png(add(wide), test::adobe_rgb_profile_named(wide_name));

  InputPhoto webp = photo_called("meta.webp");
  webp.exif_orientation = 3;
  webp.has_gps = webp.has_xmp = true;
  webp.icc_description = "sRGB built-in";
  write_meta_webp(add(webp));

  InputPhoto avif = photo_called("rotated.avif");
  avif.exif_orientation = 6;
  avif.orientation_in_container = true;
  write_rotated_avif(add(avif));

  // A photo with no metadata flags set: no EXIF, XMP, ICC profile or alpha.
  write_plain_tiff(add(photo_called("plain.tiff")));
  // write_heif_photo fills in its own path and file name, which may end in .heic or .heif.
  photos.push_back(write_heif_photo(folder));
  write_file(add(photo_called("untagged.jpg")), encode_jpeg_image(upright_photo()));

  InputPhoto cmyk = photo_called("cmyk.jpg");
  cmyk.decodable = false;
  write_file(add(cmyk), encode_jpeg(kPhotoWidth, kPhotoHeight, JpegKind::cmyk));

  InputPhoto damaged = photo_called("damaged.jpg");
  damaged.decodable = false;
  const Bytes whole = encode_jpeg_image(upright_photo());
  // Only the first 40 bytes of a full JPEG are written, so the file ends inside its headers.
  write_file(add(damaged), ByteSpan(whole).first(40));
  return photos;
}

// A linear search that returns the first photo with that name and throws when none matches.
const InputPhoto& photo_named(const std::vector<InputPhoto>& photos, const std::string& name) {
  for (const InputPhoto& photo : photos) {
    if (photo.name == name) return photo;
  }
  throw std::runtime_error("no input photo named " + name);
}

}  // namespace tosvik::testing
