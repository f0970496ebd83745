/*
 * Compresses packed 8-bit RGB to JPEG through TurboJPEG. Baseline output goes through
 * turbojpeg_compress_rgb, and progressive output through its own compressor, set up here with
 * quality, subsampling and the progressive flag. The subsampling text is mapped to a TJSAMP value,
 * and sizes are checked against int before they reach the library.
 */
#include "codecs/jpeg_encoder.hpp"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <climits>
#include <memory>

#include "codecs/encoder_input.hpp"
#include "codecs/turbojpeg_compress.hpp"

namespace tosvik {

namespace {

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // The last non-blank character always exists once the first one does, so the length is at least
  // 1.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Result<Bytes> encode_progressive(ByteSpan pixels, int width, int height, int quality, int subsamp) {
  auto compressor = TjCompressor::init();
  if (!compressor) return fail("JPEG: tj3Init failed");
  if (compressor->set(TjParam::quality, quality) != 0) return fail("JPEG: tj3Set quality failed");
  if (compressor->set(TjParam::subsamp, subsamp) != 0) return fail("JPEG: tj3Set subsamp failed");
  if (compressor->set(TjParam::progressive, 1) != 0) return fail("JPEG: tj3Set progressive failed");
  unsigned char* raw = nullptr;
  std::size_t size = 0;
  // A pitch of 0 tells TurboJPEG that rows are packed, width times three bytes for RGB.
  if (compressor->compress8(pixels.data(), width, 0, height, TJPF_RGB, &raw, &size) != 0) {
    return fail("JPEG: tj3Compress8 (progressive) failed");
  }
  const TjBuffer jpeg(raw);
  // The output is copied into Bytes while the wrapper still holds the library's buffer.
  return Bytes(jpeg.get(), jpeg.get() + size);
}

}  // namespace

int jpeg_subsampling(std::string_view chroma_subsampling) {
  const std::string_view text = trim_ascii_white_space(chroma_subsampling);
  if (text == "4:4:4") return TJSAMP_444;
  if (text == "4:2:2") return TJSAMP_422;
  // Empty, unknown and malformed text all fall back to 4:2:0.
  return TJSAMP_420;
}

Result<Bytes> encode_jpeg_from_slice(ByteSpan pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     const JpegOptions& options) {
  const auto input = encoder_input(pixels.size(), width, height);
  if (!input) return fail(input.error());
  // The input check tells the layout from the byte count, and four-channel input is refused.
  if (*input == EncoderInput::rgba) return fail("JPEG requires RGB pixels");
  // The library takes the row length in bytes as an int.
  if (std::uint64_t{width} * 3 > INT_MAX || height > INT_MAX) {
    return fail("out of range integral type conversion attempted");
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const int subsamp = jpeg_subsampling(options.chroma_subsampling);
  if (options.progressive) return encode_progressive(pixels, w, h, quality, subsamp);
  auto jpeg = turbojpeg_compress_rgb(pixels, w, h, quality, subsamp);
  // Only the baseline path adds this prefix; progressive failures carry their own "JPEG:" texts.
  if (!jpeg) return fail(fmt::format("turbojpeg encode: {}", jpeg.error().message));
  return jpeg;
}

Result<Bytes> encode_jpeg(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                          const JpegOptions& options) {
  // The local owns the pixels, so they are released when the function returns, whatever it
  // returns.
  const Bytes owned = std::move(pixels);
  return encode_jpeg_from_slice(owned, width, height, quality, options);
}

}  // namespace tosvik
