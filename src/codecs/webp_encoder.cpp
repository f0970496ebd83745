/*
 * Encodes RGB or RGBA pixels to WebP by one of two routes. encode_webp_from_slice checks the
 * dimensions, gets the layout from encoder_input, runs encode_lossless or encode_lossy, and passes
 * the bitstream to webp_image_chunks. The lossless route writes through libwebp's memory writer,
 * owned by MemoryWriter, and copies the result out. The lossy route appends through
 * webp_memory_writer straight into a Bytes. Picture and MemoryWriter release libwebp memory on
 * every return path. Lossless failures name the error code; lossy failures give its number.
 */
#include "codecs/webp_encoder.hpp"

#include <webp/encode.h>

#include <fmt/format.h>

#include <cstddef>
#include <new>
#include <string_view>

#include "codecs/encoder_input.hpp"
#include "codecs/webp_encoder_testing.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {

std::string_view webp_error_name(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_OK: return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST: return "VP8_ENC_ERROR_LAST";
  }
  // A value outside the enumerators falls through to this name.
  return "VP8_ENC_ERROR_UNKNOWN";
}

int webp_memory_writer(const std::uint8_t* data, std::size_t length, const WebPPicture* picture) {
  // custom_ptr must name a Bytes, as encode_lossy sets it before WebPEncode.
  auto* out = static_cast<Bytes*>(picture->custom_ptr);
  // An exception must not unwind through libwebp; running out of memory becomes a write error.
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    // Returning 0 makes libwebp stop encoding with a write error instead of letting the exception
    // escape.
    return 0;
  }
  return 1;
}

namespace {

constexpr std::uint32_t max_webp_dimension = 16383;

// Owns an initialised picture and frees its memory on every path.
class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() {
    // Only a successfully initialised picture is freed.
    if (initialised_) WebPPictureFree(&picture_);
  }
  bool init() {
    // Initialisation fails when the library's ABI version does not match the headers.
    initialised_ = WebPPictureInitInternal(&picture_, WEBP_ENCODER_ABI_VERSION) != 0;
    return initialised_;
  }
  WebPPicture* get() { return &picture_; }

 private:
  WebPPicture picture_{};
  bool initialised_ = false;
};

// Imports RGB or RGBA rows without gaps; the picture's width and height must be set.
bool import_pixels(WebPPicture* picture, ByteSpan pixels, EncoderInput layout) {
  // The width is at most 16383 here, so the stride fits an int.
  if (layout == EncoderInput::rgb) return WebPPictureImportRGB(picture, pixels.data(), picture->width * 3) != 0;
  // RGBA rows are width × 4 bytes; at most 16383 × 4 = 65532.
  return WebPPictureImportRGBA(picture, pixels.data(), picture->width * 4) != 0;
}

// Frees the memory writer's buffer on every path.
struct MemoryWriter {
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  ~MemoryWriter() { WebPFree(writer.mem); }
  WebPMemoryWriter writer;
};

Result<Bytes> encode_lossless(ByteSpan pixels, std::uint32_t width, std::uint32_t height, EncoderInput layout) {
  // Every lossless failure reads "WebP encode: " followed by the code's name.
  const auto failure = [](WebPEncodingError code) {
    return fail(fmt::format("WebP encode: {}", webp_error_name(code)));
  };
  WebPConfig config;
  // Initialisation fails only for a library of another ABI version.
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return failure(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  config.lossless = 1;
  config.quality = 75.0f;
  config.alpha_compression = 0;
  Picture picture;
  if (!picture.init()) return failure(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  // Set before the import, so the imported pixels are stored as ARGB.
  picture.get()->use_argb = 1;
  picture.get()->width = static_cast<int>(width);
  picture.get()->height = static_cast<int>(height);
  if (!import_pixels(picture.get(), pixels, layout)) {
    const WebPEncodingError code = picture.get()->error_code;
    // A failed import that left no error code is reported as out of memory.
    return failure(code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : code);
  }
  // The configuration is checked after the import, so an import failure is reported first.
  if (!WebPValidateConfig(&config)) return failure(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  MemoryWriter memory;
  picture.get()->writer = WebPMemoryWrite;
  // memory lives until the function returns, past WebPEncode, which appends through this pointer.
  picture.get()->custom_ptr = &memory.writer;
  if (!WebPEncode(&config, picture.get())) return failure(picture.get()->error_code);
  // The bytes are copied out before MemoryWriter's destructor frees its buffer.
  return Bytes(memory.writer.mem, memory.writer.mem + memory.writer.size);
}

Result<Bytes> encode_lossy(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                           EncoderInput layout) {
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return fail("WebPConfigInitInternal failed");
  }
  config.quality = static_cast<float>(quality);
  // libwebp's effort setting on its 0 to 6 scale; sharp YUV is chosen for the RGB-to-YUV
  // conversion.
  config.method = 4;
  config.use_sharp_yuv = 1;
  Picture picture;
  if (!picture.init()) return fail("WebPPictureInitInternal failed");
  picture.get()->width = static_cast<int>(width);
  picture.get()->height = static_cast<int>(height);
  if (!import_pixels(picture.get(), pixels, layout)) return fail("WebPPictureImportRGB failed");
  Bytes webp;
  picture.get()->writer = webp_memory_writer;
  picture.get()->custom_ptr = &webp;
  if (!WebPEncode(&config, picture.get())) {
    // Lossy failures give the numeric error code, not its name.
    return fail(fmt::format("WebPEncode failed: error_code={}", static_cast<int>(picture.get()->error_code)));
  }
  return webp;
}

}  // namespace

Result<Bytes> encode_webp_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     bool lossless) {
  // This size check runs before encoder_input, so an oversized image fails with this text whatever
  // its buffer holds.
  if (width > max_webp_dimension || height > max_webp_dimension) return fail("WebPの寸法上限は16383pxです");
  // The layout for import_pixels is derived from the byte count and the dimensions; a failure
  // passes its text on unchanged.
  const auto input = encoder_input(pixels.size(), width, height);
  if (!input) return fail(input.error());
  auto webp = lossless ? encode_lossless(pixels, width, height, *input)
                       : encode_lossy(pixels, width, height, quality, *input);
  // A failed encode is returned as is, without container processing.
  if (!webp) return webp;
  return webp_image_chunks(std::move(*webp));
}

Result<Bytes> encode_webp(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          bool lossless) {
  // Moving into a local releases the pixels when this function returns, on both success and
  // failure.
  const Bytes owned = std::move(pixels);
  return encode_webp_from_slice(owned, width, height, quality, lossless);
}

}  // namespace tosvik
