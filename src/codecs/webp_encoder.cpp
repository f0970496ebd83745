#include "codecs/webp_encoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>

#include "codecs/encoder_input.hpp"
#include "metadata/fourcc.hpp"

namespace tosvik {

namespace {

constexpr std::uint32_t max_webp_dimension = 16383;
constexpr std::uint64_t riff_header_size = 8;
constexpr std::uint64_t first_chunk_offset = 12;
constexpr std::uint64_t chunk_header_size = 8;
constexpr std::uint64_t vp8x_chunk_size = 18;
constexpr std::uint8_t icc_flag = 0x20;
constexpr std::uint8_t alpha_flag = 0x10;

bool has_transparency(ByteSpan pixels, EncoderInput layout) {
  if (layout != EncoderInput::rgba) return false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 255) return true;
  }
  return false;
}

// Owns an initialised picture and frees its memory on every path.
class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() {
    if (initialised_) WebPPictureFree(&picture_);
  }
  bool init() {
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
  picture.get()->use_argb = 1;
  picture.get()->width = static_cast<int>(width);
  picture.get()->height = static_cast<int>(height);
  if (!import_pixels(picture.get(), pixels, layout)) {
    const WebPEncodingError code = picture.get()->error_code;
    return failure(code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : code);
  }
  if (!WebPValidateConfig(&config)) return failure(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  MemoryWriter memory;
  picture.get()->writer = WebPMemoryWrite;
  picture.get()->custom_ptr = &memory.writer;
  if (!WebPEncode(&config, picture.get())) return failure(picture.get()->error_code);
  return Bytes(memory.writer.mem, memory.writer.mem + memory.writer.size);
}

Result<Bytes> encode_lossy(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                           EncoderInput layout) {
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return fail("WebPConfigInitInternal failed");
  }
  config.quality = static_cast<float>(quality);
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
    return fail(fmt::format("WebPEncode failed: error_code={}", static_cast<int>(picture.get()->error_code)));
  }
  return webp;
}

void append_u24le(Bytes& out, std::uint32_t value) {
  append_u8(out, static_cast<std::uint8_t>(value));
  append_u8(out, static_cast<std::uint8_t>(value >> 8));
  append_u8(out, static_cast<std::uint8_t>(value >> 16));
}

bool has_tag(ByteSpan data, std::uint64_t offset, const FourCC& tag) {
  const auto bytes = slice(data, offset, tag.size());
  return bytes && std::equal(tag.begin(), tag.end(), bytes->begin());
}

struct ChunkSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // header, data and pad byte
};

// The chunks after the RIFF header that the rebuilt file keeps, checked against the input's end.
Result<std::vector<ChunkSpan>> kept_chunks(ByteSpan webp) {
  std::vector<ChunkSpan> kept;
  std::uint64_t offset = first_chunk_offset;
  while (offset < webp.size()) {
    const auto type = slice(webp, offset, 4);
    const auto size = load_u32le(webp, offset + 4);
    if (!type || !size) return fail("WebPチャンクが不正です");
    // offset < 2^64 - 2^33, so the sum cannot overflow.
    const std::uint64_t length = chunk_header_size + *size + (*size % 2);
    if (!range_fits(webp.size(), offset, length)) return fail("WebPチャンク長が不正です");
    if (!has_tag(webp, offset, fourcc("VP8X")) && !has_tag(webp, offset, fourcc("ICCP"))) {
      kept.push_back({offset, length});
    }
    offset += length;
  }
  return kept;
}

}  // namespace

std::string_view webp_error_name(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_OK:
      return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT:
      return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST:
      return "VP8_ENC_ERROR_LAST";
  }
  return "VP8_ENC_ERROR_UNKNOWN";
}

int webp_memory_writer(const std::uint8_t* data, std::size_t length, const WebPPicture* picture) {
  auto* out = static_cast<Bytes*>(picture->custom_ptr);
  // An exception must not unwind through libwebp; running out of memory becomes a write error.
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

Result<Bytes> encode_webp_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height,
                                     std::uint8_t quality, bool lossless, std::optional<ByteSpan> icc_profile) {
  if (width > max_webp_dimension || height > max_webp_dimension) return fail("WebPの寸法上限は16383pxです");
  const auto input = encoder_input(pixels.size(), width, height);
  if (!input) return fail(input.error());
  auto webp = lossless ? encode_lossless(pixels, width, height, *input)
                       : encode_lossy(pixels, width, height, quality, *input);
  if (!webp) return webp;
  return embed_webp_icc(std::move(*webp), width, height, icc_profile, has_transparency(pixels, *input));
}

Result<Bytes> encode_webp(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          bool lossless, std::optional<ByteSpan> icc_profile) {
  const Bytes owned = std::move(pixels);
  return encode_webp_from_slice(owned, width, height, quality, lossless, icc_profile);
}

Result<Bytes> embed_webp_icc(Bytes webp, std::uint32_t width, std::uint32_t height,
                             std::optional<ByteSpan> icc_profile, bool transparency) {
  if (!icc_profile || icc_profile->empty()) return webp;
  if (webp.size() < first_chunk_offset || !has_tag(webp, 0, fourcc("RIFF")) || !has_tag(webp, 8, fourcc("WEBP"))) {
    return fail("WebPコンテナが不正です");
  }
  const auto kept = kept_chunks(webp);
  if (!kept) return fail(kept.error());
  const ByteSpan profile = *icc_profile;
  std::uint64_t body_length = 4 + vp8x_chunk_size + chunk_header_size + profile.size() + profile.size() % 2;
  for (const ChunkSpan& chunk : *kept) body_length += chunk.length;
  if (body_length > std::numeric_limits<std::uint32_t>::max()) {
    return fail("WebP出力が4GiBを超えます");
  }

  Bytes out;
  out.reserve(riff_header_size + body_length);
  append_bytes(out, fourcc("RIFF"));
  append_u32le(out, static_cast<std::uint32_t>(body_length));
  append_bytes(out, fourcc("WEBP"));
  append_bytes(out, fourcc("VP8X"));
  append_u32le(out, 10);
  append_u8(out, transparency ? icc_flag | alpha_flag : icc_flag);
  append_u24le(out, 0);
  append_u24le(out, width - 1);
  append_u24le(out, height - 1);
  append_bytes(out, fourcc("ICCP"));
  append_u32le(out, static_cast<std::uint32_t>(profile.size()));
  append_bytes(out, profile);
  if (profile.size() % 2 != 0) append_u8(out, 0);
  for (const ChunkSpan& chunk : *kept) append_bytes(out, ByteSpan(webp).subspan(chunk.offset, chunk.length));
  return out;
}

}  // namespace tosvik
