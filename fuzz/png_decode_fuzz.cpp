// Decodes arbitrary PNG bytes both ways, libspng alone and the fastest path with its own
// scanline decoding, and checks that they agree: the same pixels, or the same refusal. The
// CRC of every whole chunk is put right first, so that mutations reach the image data and
// the chunk layout instead of dying at the checksum.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "codecs/png_decoder.hpp"
#include "fuzz_support.hpp"

namespace {

void correct_chunk_crcs(tosvik::Bytes& png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto length = *tosvik::load_u32be(png, at);
    if (length > png.size() - at - 12) return;
    const auto crc = crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

// Whether the IHDR, where a well-formed file has it, asks for more than a million pixels:
// both decoders would spend the run allocating rather than decoding.
bool declares_large_image(const tosvik::Bytes& png) {
  const auto width = tosvik::load_u32be(png, 16);
  const auto height = tosvik::load_u32be(png, 20);
  return width && height && std::uint64_t{*width} * *height > (1u << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  if (size == 0) return 0;
  // The first byte leaves the checksums as they are when it is odd.
  Bytes png(data + 1, data + size);
  if ((data[0] & 1) == 0) correct_chunk_crcs(png);
  if (declares_large_image(png)) return 0;
  const auto general = decode_png(png, PngDecodePath::general);
  const auto borrowed = decode_png(png);
  const auto consumed = decode_png(Bytes(png));
  for (const auto* fastest : {&borrowed, &consumed}) {
    fuzz::require(fastest->has_value() == general.has_value());
    if (general) {
      fuzz::require((*fastest)->width == general->width && (*fastest)->height == general->height &&
                    (*fastest)->layout == general->layout && (*fastest)->samples == general->samples);
    } else {
      fuzz::require(fastest->error().message == general.error().message);
    }
  }
  return 0;
}
