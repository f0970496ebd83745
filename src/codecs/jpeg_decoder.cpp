/*
 * Decodes a whole JPEG at full size through libjpeg-turbo, grey to one channel and everything else
 * to RGB, into a buffer allocated under the decode limits.
 */
#include "codecs/jpeg_decoder.hpp"

#include "codecs/decode_limits.hpp"
#include "codecs/turbojpeg_decompress.hpp"

namespace tosvik {

Result<PixelImage> decode_jpeg(ByteSpan data) {
  auto decompressor = TurboJpegDecompressor::init();
  if (!decompressor) return fail(decompressor.error());
  if (auto header = decompressor->decompress_header(data); !header) return fail(header.error());
  // A stream whose scan count is refused fails before any pixel memory is allocated.
  if (auto scans = decompressor->count_scans(data); !scans) return fail(scans.error());
  const bool gray = decompressor->colorspace() == JpegColorspace::gray;
  const PixelLayout layout = gray ? PixelLayout::gray8 : PixelLayout::rgb8;
  const unsigned channels = channel_count(layout);
  PixelImage image{decompressor->width(), decompressor->height(), layout, {}};
  auto samples = allocate_samples<std::uint8_t>(image.sample_count());
  if (!samples) return fail(samples.error());
  // Rows are packed: a width of 100 gives a pitch of 100 for grey and 300 for RGB.
  const std::size_t pitch = std::size_t{image.width} * channels;
  const JpegPixelFormat format = gray ? JpegPixelFormat::gray : JpegPixelFormat::rgb;
  // true accepts warnings, so damaged or truncated data still yields an image.
  if (auto decoded = decompressor->decompress8(data, *samples, pitch, format, true); !decoded) {
    return fail(decoded.error());
  }
  image.samples = std::move(*samples);
  return image;
}

}  // namespace tosvik
