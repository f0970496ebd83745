/*
 * Encodes 8-bit RGB or RGBA pixels to AVIF. encode_avif_from_slice first checks the quality and
 * the buffer's shape. It then converts the borrowed pixels into a YUV image, blanks the colour
 * under fully transparent pixels, attaches the EXIF, and encodes with the minimum and maximum
 * quantizers set equal, so each quality gives one fixed quantizer. The quantizer helpers take
 * quality 1..100 to the 0..255 scale and then to libavif's 0..63. encode_avif only takes ownership
 * of the pixels and forwards them.
 */
#include "codecs/avif_encoder.hpp"

#include <avif/avif.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/encoder_input.hpp"
#include "platform/processors.hpp"

namespace tosvik {

namespace {

constexpr std::uint32_t bit_depth = 10;

struct ImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct RwDataFree {
  void operator()(avifRWData* data) const { avifRWDataFree(data); }
};

// libavif's own diagnostic text is used when it has one; otherwise the generic text for the result
// code is used.
Unexpected encoder_failure(avifResult result, const avifDiagnostics& diag) {
  const char* text = diag.error[0] != '\0' ? diag.error : avifResultToString(result);
  return fail(fmt::format("libavif encode failed: {}", text));
}

// Black, full range, in every fully transparent pixel: the hidden colour there is not worth
// coding. The image is 4:4:4, so every plane has one sample a pixel.
void clear_transparent_colour(avifImage& image, ByteSpan rgba) {
  // At 10 bits the neutral chroma value is 512.
  const std::uint16_t neutral_chroma = 1u << (bit_depth - 1);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The 10-bit planes hold 16-bit samples, and each row is found through its plane's rowBytes,
    // since planes may be padded. The RGBA input rows, by contrast, are tightly packed at width ×
    // 4.
    auto* luma = reinterpret_cast<std::uint16_t*>(image.yuvPlanes[AVIF_CHAN_Y] + y * image.yuvRowBytes[AVIF_CHAN_Y]);
    auto* cb = reinterpret_cast<std::uint16_t*>(image.yuvPlanes[AVIF_CHAN_U] + y * image.yuvRowBytes[AVIF_CHAN_U]);
    auto* cr = reinterpret_cast<std::uint16_t*>(image.yuvPlanes[AVIF_CHAN_V] + y * image.yuvRowBytes[AVIF_CHAN_V]);
    const std::uint8_t* row = rgba.data() + std::size_t{y} * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] != 0) continue;
      luma[x] = 0;
      cb[x] = neutral_chroma;
      cr[x] = neutral_chroma;
    }
  }
}

}  // namespace

// The curve has three pieces. Quality 90 gives q 0.9 and x 0.26, which is 66. Quality 82 gives 119
// and quality 81 gives 120, so the pieces nearly meet. Quality 50 gives x 0.625, which is 159.
// Quality 20 gives 204, and quality 100 gives 0.
std::uint8_t avif_quantizer(std::uint8_t quality) {
  const float q = static_cast<float>(quality) / 100.0f;
  float x;
  if (q >= 0.82f) {
    x = (1.0f - q) * 2.6f;
  } else if (q > 0.25f) {
    x = std::fmaf(-0.5f, q, 0.875f);
  } else {
    x = 1.0f - q;
  }
  return static_cast<std::uint8_t>(std::clamp(std::round(x * 255.0f), 0.0f, 255.0f));
}

// The 255 - 1 gives 63 for quality 100's worst case; worked values: 66 becomes (4158 + 127) / 255
// = 16, 159 becomes 39, and the alpha quantizer 121 becomes 30.
int libavif_quantizer(std::uint8_t quantizer) {
  // round(q × 63 / 255); no quantizer falls exactly halfway.
  return (quantizer * AVIF_QUANTIZER_WORST_QUALITY + 127) / 255;
}

int avif_speed(std::uint8_t speed) { return std::clamp<int>(speed, 1, AVIF_SPEED_FASTEST); }

Result<Bytes> encode_avif_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     std::uint8_t speed, std::optional<ByteSpan> exif) {
  // A quality out of range is refused before anything is allocated.
  if (quality == 0 || quality > 100) return fail("AVIF画質は1〜100にしてください");
  // Only an rgba answer from encoder_input selects four channels; any other accepted answer reads
  // three.
  const auto input = encoder_input(pixels.size(), width, height);
  if (!input) return fail(input.error());
  const bool rgba = *input == EncoderInput::rgba;

  const std::unique_ptr<avifImage, ImageDeleter> image(
      avifImageCreate(width, height, bit_depth, AVIF_PIXEL_FORMAT_YUV444));
  if (!image) return encoder_failure(AVIF_RESULT_OUT_OF_MEMORY, avifDiagnostics{});
  image->yuvRange = AVIF_RANGE_FULL;
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  image->alphaPremultiplied = AVIF_FALSE;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = rgba ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  // The conversion only reads the pixels.
  rgb.pixels = const_cast<std::uint8_t*>(pixels.data());
  // The input rows are taken as tightly packed, with no padding.
  rgb.rowBytes = width * (rgba ? 4 : 3);
  if (const avifResult result = avifImageRGBToYUV(image.get(), &rgb); result != AVIF_RESULT_OK) {
    return encoder_failure(result, avifDiagnostics{});
  }
  // This runs after the conversion, so it overwrites the values the conversion wrote for those
  // pixels.
  if (rgba) clear_transparent_colour(*image, pixels);
  if (exif) {
    // Set directly rather than through avifImageSetMetadataExif, which would also turn the
    // EXIF orientation into irot/imir boxes; the pixels are already upright. The writer puts
    // the TIFF header's offset (0 here) in front of the payload.
    avifRWDataSet(&image->exif, exif->data(), exif->size());
  }

  const std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return encoder_failure(AVIF_RESULT_OUT_OF_MEMORY, avifDiagnostics{});
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  // The encoder may use as many threads as the data-parallel pool holds.
  encoder->maxThreads = static_cast<int>(data_parallel_pool_size());
  encoder->speed = avif_speed(speed);
  // Setting the minimum and maximum to the same value pins the colour quantizer; the alpha
  // quantizer is pinned the same way below, whatever the quality.
  encoder->minQuantizer = encoder->maxQuantizer = libavif_quantizer(avif_quantizer(quality));
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = libavif_quantizer(avif_alpha_quantizer);

  avifRWData output = AVIF_DATA_EMPTY;
  const std::unique_ptr<avifRWData, RwDataFree> output_guard(&output);
  if (const avifResult result = avifEncoderWrite(encoder.get(), image.get(), &output); result != AVIF_RESULT_OK) {
    return encoder_failure(result, encoder->diag);
  }
  return Bytes(output.data, output.data + output.size);
}

Result<Bytes> encode_avif(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          std::uint8_t speed, std::optional<ByteSpan> exif) {
  // The pixels are moved into a local, so they are released when this function returns.
  const Bytes owned = std::move(pixels);
  return encode_avif_from_slice(owned, width, height, quality, speed, exif);
}

}  // namespace tosvik
