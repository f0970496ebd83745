/*
 * Turns image bytes, or an open image file, into a PixelImage by choosing a decoder from the
 * content's signature or from a format found earlier. In-memory decoding goes through decode_as,
 * which hands each format to its own decoder and opens TIFF over the bytes through TiffMemory;
 * AVIF and HEIF have no in-memory path here. File decoding reads TIFF from the stream through
 * libtiff, and reads every other format whole under kMaxDecodedBytes before dispatching.
 * read_image_dimensions looks only at the header.
 */
#include "codecs/image_decoder.hpp"

#include <tiffio.h>

#include "codecs/bmp_decoder.hpp"
#include "codecs/decode_limits.hpp"
#include "codecs/gif_decoder.hpp"
#include "codecs/jpeg_decoder.hpp"
#include "codecs/png_decoder.hpp"
#include "codecs/tiff_decoder.hpp"
#include "codecs/tiff_memory.hpp"
#include "codecs/webp_decoder.hpp"
#include "platform/files.hpp"

namespace tosvik {
namespace {

constexpr const char* kUnknownFormat = "The image format could not be determined";

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return "PNG";
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::webp: return "WebP";
    case ImageFormat::tiff: return "TIFF";
    case ImageFormat::avif: return "AVIF";
    case ImageFormat::heif: return "HEIF";
    case ImageFormat::gif: return "GIF";
    case ImageFormat::bmp: return "BMP";
  }
  // Reached only for a value outside the listed enumerators; the word then stands in for the
  // format name in the message.
  return "this";
}

Result<PixelImage> decode_as(ByteSpan data, ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return decode_png(data);
    case ImageFormat::jpeg: return decode_jpeg(data);
    case ImageFormat::webp: return decode_webp(data);
    case ImageFormat::gif: return decode_gif(data);
    case ImageFormat::bmp: return decode_bmp(data);
    case ImageFormat::tiff: {
      auto tiff = TiffMemory::open(data);
      if (!tiff) return fail(tiff.error());
      // The wrapper's recorded error goes along, so the decoder can report what the library said.
      return decode_tiff_image(tiff->handle(), tiff->first_error());
    }
    // AVIF and HEIF land here, since neither has an in-memory decoder among those above.
    default: return fail(fmt::format("Decoding {} images from memory is not supported", format_name(format)));
  }
}

}  // namespace

Result<PixelImage> decode_image(ByteSpan data) {
  auto format = format_from_signature(data);
  if (!format) return fail(kUnknownFormat);
  return decode_as(data, *format);
}

Result<PixelImage> decode_image(Bytes&& data) {
  // Only the PNG decoder takes the bytes over; every other format borrows them through the span
  // overload, which reads the signature again.
  if (format_from_signature(data) == ImageFormat::png) return decode_png(std::move(data));
  return decode_image(ByteSpan(data));
}

Result<PixelImage> decode_image_file(ImageFile& file, std::optional<ImageFormat> format) {
  if (!format) return fail(kUnknownFormat);
  // TIFF is read by libtiff from the stream itself rather than loaded whole into memory first.
  if (*format == ImageFormat::tiff) {
    auto tiff = TiffHandle::open_file(file.stream(), file.path());
    if (!tiff) return fail(tiff.error());
    return decode_tiff_image(tiff->get(), tiff->last_error());
  }
  const int fd = fileno(file.stream());
  // The file size is only a hint for the read; 0 is passed when it cannot be found.
  auto data = read_whole_file(fd, kMaxDecodedBytes, file_size(fd).value_or(0));
  if (!data) return fail(data.error());
  // A file larger than the limit is refused with its size in the message.
  if (data->size() > kMaxDecodedBytes) return fail(decoded_size_limit_text(data->size()));
  return decode_as(*data, *format);
}

std::optional<ImageDimensions> read_image_dimensions(ImageFile& file, ImageFormat format) {
  if (format == ImageFormat::tiff) {
    auto tiff = TiffHandle::open_file(file.stream(), file.path());
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    // Both tags must be readable and non-zero; a TIFF lacking either gives no dimensions.
    if (TIFFGetField(tiff->get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff->get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
      return std::nullopt;
    }
    return ImageDimensions{width, height};
  }
  std::uint8_t head[kImageSignatureBytes];
  // The stream may be anywhere after earlier reads, so the header is read from the start; a short
  // file passes only the bytes it has.
  if (std::fseek(file.stream(), 0, SEEK_SET) != 0) return std::nullopt;
  const std::size_t got = std::fread(head, 1, sizeof head, file.stream());
  return dimensions_from_head(ByteSpan(head, got), format);
}

}  // namespace tosvik
