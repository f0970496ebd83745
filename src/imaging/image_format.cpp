/*
 * Identifies an image format from the first bytes of a file, or failing that from its path's
 * extension, and reads the pixel size from fixed header offsets of PNG, WebP, GIF and BMP. Every
 * read goes through slice or a load helper whose empty result is checked, so a head too short for
 * a field gives no match or no size instead of a read past its end. Every size passes through
 * nonzero, which turns zero or over-32-bit values into nothing.
 */
#include "imaging/image_format.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "support/file_names.hpp"

namespace tosvik {
namespace {

// False when fewer than prefix.size() bytes exist from offset on; bytes are compared as unsigned
// values against the chars of the prefix.
bool starts_with(ByteSpan data, std::string_view prefix, std::size_t offset = 0) {
  auto part = slice(data, offset, prefix.size());
  return part && std::equal(part->begin(), part->end(), prefix.begin(),
                            [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// The brands an ISOBMFF "ftyp" names first for AVIF and for HEIF/HEIC still images.
std::optional<ImageFormat> format_from_brand(ByteSpan head) {
  // The brand is the four bytes after the box type; the box size in bytes 0..3 is not read.
  if (!starts_with(head, "ftyp", 4)) return std::nullopt;
  auto brand = slice(head, 8, 4);
  if (!brand) return std::nullopt;
  std::string name(brand->begin(), brand->end());
  if (name == "avif" || name == "avis") return ImageFormat::avif;
  constexpr std::array<std::string_view, 8> heif_brands = {"heic", "heix", "heim", "heis",
                                                           "hevc", "hevx", "mif1", "msf1"};
  if (std::find(heif_brands.begin(), heif_brands.end(), name) != heif_brands.end()) return ImageFormat::heif;
  return std::nullopt;
}

// The 64-bit parameters let callers pass sums such as a 24-bit field plus one without wrapping
// before the range check.
std::optional<ImageDimensions> nonzero(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  return ImageDimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<ImageDimensions> png_dimensions(ByteSpan head) {
  // IHDR is the chunk type after the 8-byte signature and 4-byte length; width and height follow
  // it as big-endian 32-bit values.
  if (!starts_with(head, "IHDR", 12)) return std::nullopt;
  auto width = load_u32be(head, 16), height = load_u32be(head, 20);
  if (!width || !height) return std::nullopt;
  return nonzero(*width, *height);
}

std::optional<ImageDimensions> webp_dimensions(ByteSpan head) {
  if (starts_with(head, "VP8X", 12)) {
    auto w = slice(head, 24, 3), h = slice(head, 27, 3);
    if (!w || !h) return std::nullopt;
    auto u24 = [](ByteSpan b) { return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16; };
    // Both fields store the size less one, so stored values 0..0xFFFFFF give 1..16777216.
    return nonzero(u24(*w) + 1, u24(*h) + 1);
  }
  if (starts_with(head, "VP8 ", 12)) {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    auto code = slice(head, 23, 3);
    auto w = load_u16le(head, 26), h = load_u16le(head, 28);
    if (!code || !w || !h || (*code)[0] != 0x9D || (*code)[1] != 0x01 || (*code)[2] != 0x2A) return std::nullopt;
    // Only the low 14 bits hold the size; a masked zero is rejected by nonzero.
    return nonzero(*w & 0x3FFF, *h & 0x3FFF);
  }
  if (starts_with(head, "VP8L", 12)) {
    auto signature = load_u8(head, 20);
    auto bits = load_u32le(head, 21);
    if (!signature || *signature != 0x2F || !bits) return std::nullopt;
    // One little-endian word holds width less one in bits 0..13 and height less one in bits
    // 14..27; a low field of 799 gives a width of 800.
    return nonzero((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  return std::nullopt;
}

// A GIF's picture is its logical screen, which the first frame is drawn onto.
std::optional<ImageDimensions> gif_dimensions(ByteSpan head) {
  auto width = load_u16le(head, 6), height = load_u16le(head, 8);
  if (!width || !height) return std::nullopt;
  return nonzero(*width, *height);
}

// A BMP states a negative height for rows stored top to bottom.
std::optional<ImageDimensions> bmp_dimensions(ByteSpan head) {
  auto header_size = load_u32le(head, 14);
  if (!header_size) return std::nullopt;
  // A 12-byte header holds 16-bit width and height; every other size holds signed 32-bit ones.
  if (*header_size == 12) {
    auto width = load_u16le(head, 18), height = load_u16le(head, 20);
    if (!width || !height) return std::nullopt;
    return nonzero(*width, *height);
  }
  auto width = load_u32le(head, 18), height = load_u32le(head, 22);
  if (!width || !height) return std::nullopt;
  const auto signed_width = static_cast<std::int32_t>(*width), signed_height = static_cast<std::int32_t>(*height);
  // Width must be positive; height is taken as its magnitude, so a stored 0xFFFFFC18 (-1000) gives
  // 1000.
  if (signed_width <= 0 || signed_height == INT32_MIN) return std::nullopt;
  return nonzero(static_cast<std::uint64_t>(signed_width),
                 static_cast<std::uint64_t>(signed_height < 0 ? -std::int64_t{signed_height} : signed_height));
}

bool is_bmp(ByteSpan head) {
  auto header_size = load_u32le(head, 14);
  return starts_with(head, "BM") && header_size && is_bmp_info_header_size(*header_size);
}

}  // namespace

bool is_bmp_info_header_size(std::uint32_t size) {
  constexpr std::array<std::uint32_t, 7> sizes = {12, 40, 52, 56, 64, 108, 124};
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

std::optional<ImageFormat> format_from_signature(ByteSpan head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return ImageFormat::webp;
  // Both byte orders load the word after the order mark and only the one the mark names is used;
  // 42 is classic TIFF, 43 BigTIFF. A mismatch falls through to the later checks.
  if (starts_with(head, "II") || starts_with(head, "MM")) {
    auto magic_le = load_u16le(head, 2), magic_be = load_u16be(head, 2);
    bool little = starts_with(head, "II");
    auto magic = little ? magic_le : magic_be;
    if (magic && (*magic == 42 || *magic == 43)) return ImageFormat::tiff;
  }
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return ImageFormat::gif;
  // BMP needs both the BM mark and a known info header size at offset 14, so the two letters alone
  // do not decide.
  if (is_bmp(head)) return ImageFormat::bmp;
  return format_from_brand(head);
}

std::optional<ImageFormat> format_from_extension(std::string_view path) {
  // Exact comparison against the table; gif and bmp have no entry, so those two are found only by
  // signature.
  const std::string extension = dispatch_extension(path);
  struct Entry {
    std::string_view extension;
    ImageFormat format;
  };
  constexpr Entry table[] = {
      {"png", ImageFormat::png},   {"jpg", ImageFormat::jpeg},  {"jpeg", ImageFormat::jpeg},
      {"jpe", ImageFormat::jpeg},  {"jfif", ImageFormat::jpeg}, {"webp", ImageFormat::webp},
      {"tif", ImageFormat::tiff},  {"tiff", ImageFormat::tiff}, {"avif", ImageFormat::avif},
      {"heic", ImageFormat::heif}, {"heif", ImageFormat::heif},
  };
  for (const auto& entry : table) {
    if (entry.extension == extension) return entry.format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> detect_image_format(ByteSpan head, std::string_view path) {
  if (auto format = format_from_signature(head)) return format;
  return format_from_extension(path);
}

std::optional<ImageDimensions> dimensions_from_head(ByteSpan head, ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return png_dimensions(head);
    case ImageFormat::webp: return webp_dimensions(head);
    case ImageFormat::gif: return gif_dimensions(head);
    case ImageFormat::bmp: return bmp_dimensions(head);
    case ImageFormat::jpeg:
    case ImageFormat::tiff:
    case ImageFormat::avif:
    case ImageFormat::heif: return std::nullopt;
  }
  // Reached only for a value outside the enumerators.
  return std::nullopt;
}

}  // namespace tosvik
