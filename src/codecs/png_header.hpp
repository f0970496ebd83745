#pragma once
// A libspng decoder opened on PNG bytes in memory, and what it reads before the image data.

#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct SpngContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextDeleter>;

// A libspng context with, when libspng could not take the file as it is, the bytes it reads.
struct PngDecoder {
  Bytes adjusted_file;
  SpngContext context;
  spng_ctx* get() const { return context.get(); }
};

// A decoder over borrowed bytes (which must outlive it) with `chunk_memory_limit` bounding
// both one chunk and all cached ancillary chunks; image width and height are not limited.
// The header is read here, so a context that comes back has a valid IHDR. Errors are
// libspng's texts. An eXIf chunk without data holds no EXIF, so libspng, which refuses a file
// for one, reads a copy without it.
Result<PngDecoder> open_png_decoder(ByteSpan data, std::size_t chunk_memory_limit);

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t color_type = 0;
  // The iCCP profile, decompressed.
  std::optional<Bytes> icc_profile;
};

// Opens a decoder on the bytes and reads every chunk before the image data, without pixels.
Result<PngHeader> read_png_header(ByteSpan data, std::size_t chunk_memory_limit);

}  // namespace tosvik
