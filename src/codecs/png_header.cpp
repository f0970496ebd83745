#include "codecs/png_header.hpp"

namespace tosvik {

namespace {

Unexpected spng_failure(int code) { return fail(spng_strerror(code)); }

}  // namespace

Result<SpngContext> open_png_decoder(ByteSpan data, std::size_t chunk_memory_limit) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return spng_failure(SPNG_EMEM);
  if (int rc = spng_set_chunk_limits(ctx.get(), chunk_memory_limit, chunk_memory_limit)) return spng_failure(rc);
  if (int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return spng_failure(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spng_failure(rc);
  return ctx;
}

Result<PngHeader> read_png_header(ByteSpan data, std::size_t chunk_memory_limit) {
  auto ctx = open_png_decoder(data, chunk_memory_limit);
  if (!ctx) return fail(ctx.error());
  if (int rc = spng_decode_chunks(ctx->get())) return spng_failure(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx->get(), &ihdr)) return spng_failure(rc);
  PngHeader header{ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, std::nullopt};
  spng_iccp iccp{};
  const int rc = spng_get_iccp(ctx->get(), &iccp);
  if (rc == SPNG_OK) {
    const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    header.icc_profile = Bytes(profile, profile + iccp.profile_len);
  } else if (rc != SPNG_ECHUNKAVAIL) {
    return spng_failure(rc);
  }
  return header;
}

}  // namespace tosvik
