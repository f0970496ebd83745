#pragma once
// The general image decoder: recognises the format from the content and decodes PNG, JPEG,
// WebP, TIFF, GIF and BMP under a 512 MiB limit on the decoded picture. Its error texts are passed on
// as they stand.

#include <optional>

#include "codecs/image_file.hpp"
#include "imaging/image_format.hpp"
#include "imaging/pixel_image.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Decodes bytes held in memory; the format comes from their signature alone.
Result<PixelImage> decode_image(ByteSpan data);
// The same, taking the bytes over: a decoder that can use them as scratch space does, and they
// are freed as soon as it no longer needs them.
Result<PixelImage> decode_image(Bytes&& data);

// Decodes an open file whose format `detect_format` found (nothing when it found none).
Result<PixelImage> decode_image_file(ImageFile& file, std::optional<ImageFormat> format);

// The pixel size from the file's header alone, without decoding; nothing when the format's
// header does not say or cannot be read.
std::optional<ImageDimensions> read_image_dimensions(ImageFile& file, ImageFormat format);

}  // namespace tosvik
