#include "codecs/png_encoder.hpp"

#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "codecs/encoder_input.hpp"

namespace tosvik {

namespace {

struct SpngEncoderDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// zlib levels behind the three presets, fastest first. Level 3 is the default: on resized
// photographs it keeps all but about 5 % of level 6's compression at well under half its time.
int zlib_level(std::uint8_t compression) {
  switch (compression) {
    case 0:
      return Z_BEST_SPEED;
    case 9:
      return Z_BEST_COMPRESSION;
    default:
      return 3;
  }
}

int append_to_vector(spng_ctx*, void* user, void* data, std::size_t length) {
  auto* out = static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // An exception must not unwind through libspng; running out of memory becomes a write error.
  try {
    out->insert(out->end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return SPNG_IO_ERROR;
  }
  return 0;
}

}  // namespace

Result<Bytes> encode_png(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t compression,
                         std::optional<ByteSpan> icc_profile) {
  const Bytes image = std::move(pixels);
  const auto input = encoder_input(image.size(), width, height);
  if (!input) return fail(input.error());

  const std::unique_ptr<spng_ctx, SpngEncoderDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail(spng_strerror(SPNG_EMEM));
  Bytes png;
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = *input == EncoderInput::rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // libspng keeps a pointer to the profile until the image is encoded.
  Bytes profile;
  spng_iccp iccp{};
  int rc = spng_set_png_stream(ctx.get(), append_to_vector, &png);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, zlib_level(compression));
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  if (rc == 0 && icc_profile) {
    profile.assign(icc_profile->begin(), icc_profile->end());
    std::strcpy(iccp.profile_name, "_");
    iccp.profile_len = profile.size();
    iccp.profile = reinterpret_cast<char*>(profile.data());
    rc = spng_set_iccp(ctx.get(), &iccp);
  }
  if (rc == 0) rc = spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) return fail(spng_strerror(rc));
  return png;
}

}  // namespace tosvik
