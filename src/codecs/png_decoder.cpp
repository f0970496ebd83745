#include "codecs/png_decoder.hpp"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/decode_limits.hpp"
#include "codecs/png_header.hpp"
#include "codecs/png_image_data.hpp"
#include "metadata/fourcc.hpp"
#include "metadata/png_chunks.hpp"

namespace tosvik {
namespace {

struct Target {
  PixelLayout layout;
  int format;
};

// The layout the stored colour type and depth map to, and the libspng format that yields it.
Target target_for(const spng_ihdr& ihdr, bool has_trns) {
  const bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        return wide ? Target{PixelLayout::gray_alpha16, SPNG_FMT_GA16} : Target{PixelLayout::gray_alpha8, SPNG_FMT_GA8};
      return wide ? Target{PixelLayout::gray16, SPNG_FMT_PNG} : Target{PixelLayout::gray8, SPNG_FMT_G8};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:  // stored as wanted; the GA formats serve grey with a key only
      return Target{wide ? PixelLayout::gray_alpha16 : PixelLayout::gray_alpha8, SPNG_FMT_PNG};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        return wide ? Target{PixelLayout::rgba16, SPNG_FMT_RGBA16} : Target{PixelLayout::rgba8, SPNG_FMT_RGBA8};
      return wide ? Target{PixelLayout::rgb16, SPNG_FMT_PNG} : Target{PixelLayout::rgb8, SPNG_FMT_RGB8};
    case SPNG_COLOR_TYPE_INDEXED:
      return has_trns ? Target{PixelLayout::rgba8, SPNG_FMT_RGBA8} : Target{PixelLayout::rgb8, SPNG_FMT_RGB8};
    default: return wide ? Target{PixelLayout::rgba16, SPNG_FMT_RGBA16} : Target{PixelLayout::rgba8, SPNG_FMT_RGBA8};
  }
}

// The rows are decoded one at a time into a buffer that grows in front of them, so a stream
// that ends early fails having touched only the rows it reached.
template <class T>
Result<PixelImage> decode_rows(spng_ctx* ctx, const spng_ihdr& ihdr, Target target, std::size_t row_length) {
  auto samples = reserve_samples<T>(std::uint64_t{row_length} * ihdr.height);
  if (!samples) return fail(samples.error());
  int rc = 0;
  do {
    spng_row_info row{};
    if (rc = spng_get_row_info(ctx, &row); rc != 0) break;
    const std::size_t row_end = (std::size_t{row.row_num} + 1) * row_length;
    if (samples->size() < row_end) samples->resize(row_end);
    rc = spng_decode_row(ctx, samples->data() + (row_end - row_length), row_length * sizeof(T));
  } while (rc == 0);
  if (rc != SPNG_EOI) return fail(spng_strerror(rc));
  return PixelImage{ihdr.width, ihdr.height, target.layout, std::move(*samples)};
}

// Where the pixels of each interlacing pass lie in the picture.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The first five passes hold a quarter of the pixels but reach every part of the picture. They
// are kept in a buffer of their own that grows scanline by scanline, and the picture is made
// only when the sixth pass begins (or the image ends before it), so that a stream ending in the
// early passes never costs more than those passes hold.
constexpr int kFirstPassIntoPicture = 5;

std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// The samples of the early passes; a pass without columns has no scanlines.
std::uint64_t early_pass_sample_count(const spng_ihdr& ihdr, std::size_t pixel_size) {
  std::uint64_t count = 0;
  for (const Adam7Pass& pass : std::span(kAdam7).first(kFirstPassIntoPicture)) {
    count += std::uint64_t{pass_extent(ihdr.width, pass.x0, pass.dx)} * pass_extent(ihdr.height, pass.y0, pass.dy) *
             pixel_size;
  }
  return count;
}

// Puts the pixels of the early passes, scanline after scanline as they were decoded, where
// they lie in the picture.
template <class T>
void place_early_passes(const std::vector<T>& early, const spng_ihdr& ihdr, std::size_t pixel_size,
                        std::vector<T>& picture) {
  std::size_t at = 0;
  for (const Adam7Pass& pass : std::span(kAdam7).first(kFirstPassIntoPicture)) {
    for (std::uint32_t y = pass.y0; y < ihdr.height; y += pass.dy) {
      for (std::uint32_t x = pass.x0; x < ihdr.width; x += pass.dx) {
        if (early.size() - at < pixel_size) return;
        std::copy_n(early.begin() + at, pixel_size, picture.begin() + (std::size_t{y} * ihdr.width + x) * pixel_size);
        at += pixel_size;
      }
    }
  }
}

// The picture of an interlaced image with the early passes in place; their buffer is freed.
template <class T>
Result<std::vector<T>> picture_from_early_passes(std::vector<T>& early, const spng_ihdr& ihdr, std::size_t pixel_size,
                                                 std::size_t row_length) {
  auto picture = allocate_samples<T>(std::uint64_t{row_length} * ihdr.height);
  if (!picture) return picture;
  place_early_passes(early, ihdr, pixel_size, *picture);
  std::vector<T>().swap(early);
  return picture;
}

// The scanlines of the early passes go to their buffer as they are; the rows of the later
// passes are put in place by libspng, which writes only the pixels of their pass.
template <class T>
Result<PixelImage> decode_interlaced_rows(spng_ctx* ctx, const spng_ihdr& ihdr, Target target, std::size_t row_length) {
  const std::size_t pixel_size = channel_count(target.layout);
  auto early = reserve_samples<T>(early_pass_sample_count(ihdr, pixel_size));
  if (!early) return fail(early.error());
  std::optional<std::vector<T>> picture;
  const auto make_picture = [&]() -> Status {
    auto made = picture_from_early_passes(*early, ihdr, pixel_size, row_length);
    if (!made) return fail(made.error());
    picture = std::move(*made);
    return {};
  };
  int rc = 0;
  do {
    spng_row_info row{};
    if (rc = spng_get_row_info(ctx, &row); rc != 0) break;
    if (row.pass < kFirstPassIntoPicture) {
      const Adam7Pass& pass = kAdam7[row.pass];
      const std::size_t scanline = std::size_t{pass_extent(ihdr.width, pass.x0, pass.dx)} * pixel_size;
      early->resize(early->size() + scanline);
      rc = spng_decode_scanline(ctx, early->data() + (early->size() - scanline), scanline * sizeof(T));
      continue;
    }
    if (!picture) {
      if (Status made = make_picture(); !made) return fail(made.error());
    }
    rc = spng_decode_row(ctx, picture->data() + std::size_t{row.row_num} * row_length, row_length * sizeof(T));
  } while (rc == 0);
  if (rc != SPNG_EOI) return fail(spng_strerror(rc));
  if (!picture) {
    if (Status made = make_picture(); !made) return fail(made.error());
  }
  return PixelImage{ihdr.width, ihdr.height, target.layout, std::move(*picture)};
}

template <class T>
Result<PixelImage> decode_samples(spng_ctx* ctx, const spng_ihdr& ihdr, Target target, int flags) {
  std::size_t length = 0;
  if (int rc = spng_decoded_image_size(ctx, target.format, &length); rc != 0) return fail(spng_strerror(rc));
  if (Status fits = check_sample_count<T>(length / sizeof(T)); !fits) return fail(fits.error());
  if (int rc = spng_decode_image(ctx, nullptr, 0, target.format, flags | SPNG_DECODE_PROGRESSIVE); rc != 0) {
    return fail(spng_strerror(rc));
  }
  const std::size_t row_length = length / ihdr.height / sizeof(T);
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) return decode_rows<T>(ctx, ihdr, target, row_length);
  return decode_interlaced_rows<T>(ctx, ihdr, target, row_length);
}

// The layouts that decode straight from the scanlines: 8-bit grey, grey with alpha, RGB and
// RGBA, not interlaced, with no colour key to turn into alpha.
bool decodes_directly(const spng_ihdr& ihdr, bool has_trns) {
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != SPNG_INTERLACE_NONE || has_trns) return false;
  return ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
         ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
}

bool is_critical(const FourCC& chunk_type) { return (chunk_type[0] & 0x20) == 0; }

bool idat_crc_matches(const PngChunkRef& chunk) {
  static constexpr std::uint8_t idat[] = {'I', 'D', 'A', 'T'};
  const std::uint32_t crc = static_cast<std::uint32_t>(
      libdeflate_crc32(libdeflate_crc32(0, idat, sizeof idat), chunk.data.data(), chunk.data.size()));
  // The chunk reader has checked that the four CRC bytes follow the data.
  const ByteSpan with_crc(chunk.data.data(), chunk.data.size() + 4);
  return load_u32be(with_crc, chunk.data.size()) == crc;
}

// The IDAT chunks of a file whose structure holds no surprise: one unbroken run of them with
// good checksums, followed by ancillary chunks and IEND only. Nothing otherwise, and the
// general decoder then reads the file and gives its verdict.
std::optional<std::vector<PngChunkRef>> plain_image_data(ByteSpan data) {
  auto chunks = parse_png_chunks(data);
  if (!chunks) return std::nullopt;
  const auto is_idat = [](const PngChunkRef& chunk) { return chunk.chunk_type == fourcc("IDAT"); };
  const auto first = std::find_if(chunks->begin(), chunks->end(), is_idat);
  const auto end = std::find_if_not(first, chunks->end(), is_idat);
  if (first == end) return std::nullopt;
  for (auto after = end; after != chunks->end(); ++after) {
    if (is_critical(after->chunk_type) && after->chunk_type != fourcc("IEND")) return std::nullopt;
  }
  if (!std::all_of(first, end, idat_crc_matches)) return std::nullopt;
  return std::vector<PngChunkRef>(first, end);
}

// The zlib stream of the IDAT chunks in one piece. With the file's own bytes at hand the
// pieces are moved together inside them, after the first chunk's data, which the file
// then no longer needs; otherwise they are copied into `joined`.
ByteSpan join_image_data(std::span<const PngChunkRef> idats, Bytes* file, ByteSpan data, Bytes& joined) {
  if (idats.size() == 1) return idats.front().data;
  std::size_t total = 0;
  for (const PngChunkRef& chunk : idats) total += chunk.data.size();
  if (file == nullptr) {
    joined.reserve(total);
    for (const PngChunkRef& chunk : idats) append_bytes(joined, chunk.data);
    return joined;
  }
  std::uint8_t* start = file->data() + (idats.front().data.data() - data.data());
  std::uint8_t* at = start + idats.front().data.size();
  for (const PngChunkRef& chunk : idats.subspan(1)) {
    std::memmove(at, file->data() + (chunk.data.data() - data.data()), chunk.data.size());
    at += chunk.data.size();
  }
  return ByteSpan(start, total);
}

// The pixels of a file that decodes_directly allows, or nothing when the file's structure
// sends it to the general decoder. `file`, when given, holds `data` and may be rearranged
// and is freed once the image data is inflated.
std::optional<Result<PixelImage>> decode_directly(ByteSpan data, Bytes* file, const spng_ihdr& ihdr,
                                                  PixelLayout layout) {
  const std::size_t pixel_size = channel_count(layout);
  const std::uint64_t row_size = std::uint64_t{ihdr.width} * pixel_size;
  // The scanlines are inflated with their filter bytes, one more byte a row than the pixels
  // need. Pictures whose scanlines pass the limit take the general path, which decodes within
  // it or refuses them with the size it would need.
  if ((row_size + 1) * ihdr.height > kMaxDecodedBytes) return std::nullopt;
  auto idats = plain_image_data(data);
  if (!idats) return std::nullopt;
  std::vector<std::size_t> pieces;
  pieces.reserve(idats->size());
  for (const PngChunkRef& chunk : *idats) pieces.push_back(chunk.data.size());
  Bytes joined;
  const ByteSpan stream = join_image_data(*idats, file, data, joined);
  auto scanlines = inflate_scanlines(stream, pieces, row_size, ihdr.height);
  Bytes().swap(joined);
  if (file != nullptr) Bytes().swap(*file);
  if (!scanlines) return fail(scanlines.error());
  if (auto undone = unfilter_scanlines(*scanlines, row_size, ihdr.height, pixel_size); !undone) {
    return fail(undone.error());
  }
  return PixelImage{ihdr.width, ihdr.height, layout, std::move(*scanlines)};
}

Result<PixelImage> decode(ByteSpan data, Bytes* file, PngDecodePath path) {
  auto opened = open_png_decoder(data, kPngChunkMemoryLimit);
  if (!opened) return fail(opened.error());
  spng_ctx* const ctx = opened->get();
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr); rc != 0) return fail(spng_strerror(rc));
  spng_trns trns{};
  const int trns_rc = spng_get_trns(ctx, &trns);
  if (trns_rc != 0 && trns_rc != SPNG_ECHUNKAVAIL) return fail(spng_strerror(trns_rc));
  const bool has_trns = trns_rc == 0;
  const Target target = target_for(ihdr, has_trns);
  // The direct path leaves the bytes as they are whenever it declines, so the context can
  // still read them.
  if (path == PngDecodePath::fastest && decodes_directly(ihdr, has_trns)) {
    if (auto direct = decode_directly(data, file, ihdr, target.layout)) return std::move(*direct);
  }
  const int flags = has_trns ? SPNG_DECODE_TRNS : 0;
  if (bytes_per_sample(target.layout) == 2) return decode_samples<std::uint16_t>(ctx, ihdr, target, flags);
  return decode_samples<std::uint8_t>(ctx, ihdr, target, flags);
}

}  // namespace

Result<PixelImage> decode_png(ByteSpan data, PngDecodePath path) { return decode(data, nullptr, path); }

Result<PixelImage> decode_png(Bytes&& file) { return decode(file, &file, PngDecodePath::fastest); }

}  // namespace tosvik
