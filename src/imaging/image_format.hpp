#pragma once
// Recognising an image file: by the signature of its first bytes, else by its name's
// extension; and the pixel size of the formats whose first bytes state it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/bytes.hpp"

namespace tosvik {

// The formats some decoder of the program reads; no other is recognised.
enum class ImageFormat { png, jpeg, webp, tiff, avif, heif, gif, bmp };

struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

// How many leading bytes recognition and the header size readers look at.
inline constexpr std::size_t kImageSignatureBytes = 32;

std::optional<ImageFormat> format_from_signature(ByteSpan head);
// The sizes of the BMP info headers: the old 12-byte core header, the 40-byte one with its
// extensions and the OS/2 64-byte one.
bool is_bmp_info_header_size(std::uint32_t size);
std::optional<ImageFormat> format_from_extension(std::string_view path);
// The signature decides; the extension only when no signature matches.
std::optional<ImageFormat> detect_image_format(ByteSpan head, std::string_view path);

// The size stated in the first kImageSignatureBytes of a PNG, WebP, GIF or BMP file; nothing
// for other formats or when the bytes do not state a usable size.
std::optional<ImageDimensions> dimensions_from_head(ByteSpan head, ImageFormat format);

}  // namespace tosvik
