#include "codecs/png_header.hpp"

#include <vector>

#include "metadata/fourcc.hpp"
#include "metadata/png_chunks.hpp"

namespace tosvik {

namespace {

Unexpected spng_failure(int code) { return fail(spng_strerror(code)); }

// Where the eXIf chunks without data begin. libspng 0.7 takes such a chunk for one past its
// cache limits and refuses the whole file. A file whose chunks do not all read is left to
// libspng's own verdict.
std::vector<std::uint64_t> empty_exif_chunk_offsets(ByteSpan data) {
  std::vector<std::uint64_t> offsets;
  const auto chunks = parse_png_chunks(data);
  if (!chunks) return offsets;
  for (const PngChunkRef& chunk : *chunks) {
    if (chunk.chunk_type != fourcc("eXIf") || !chunk.data.empty()) continue;
    // The chunk's data would start right after its length and type.
    offsets.push_back(static_cast<std::uint64_t>(chunk.data.data() - data.data()) - 8);
  }
  return offsets;
}

// The file without the 12-byte chunks that begin at `offsets`, in file order.
Bytes without_chunks_at(ByteSpan data, const std::vector<std::uint64_t>& offsets) {
  Bytes kept;
  kept.reserve(data.size() - offsets.size() * png_chunk_overhead);
  std::uint64_t from = 0;
  for (std::uint64_t offset : offsets) {
    append_bytes(kept, data.subspan(from, offset - from));
    from = offset + png_chunk_overhead;
  }
  append_bytes(kept, data.subspan(from));
  return kept;
}

}  // namespace

Result<PngDecoder> open_png_decoder(ByteSpan data, std::size_t chunk_memory_limit) {
  PngDecoder decoder{{}, SpngContext(spng_ctx_new(0))};
  spng_ctx* const ctx = decoder.get();
  if (!ctx) return spng_failure(SPNG_EMEM);
  if (int rc = spng_set_chunk_limits(ctx, chunk_memory_limit, chunk_memory_limit)) return spng_failure(rc);
  if (const auto empty_exif = empty_exif_chunk_offsets(data); !empty_exif.empty()) {
    decoder.adjusted_file = without_chunks_at(data, empty_exif);
    data = decoder.adjusted_file;
  }
  if (int rc = spng_set_png_buffer(ctx, data.data(), data.size())) return spng_failure(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) return spng_failure(rc);
  return decoder;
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
