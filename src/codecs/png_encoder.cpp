#include "codecs/png_encoder.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "codecs/encoder_input.hpp"
#include "codecs/png_row_filters.hpp"
#include "metadata/png_chunks.hpp"

namespace tosvik {

namespace {

constexpr std::uint32_t max_png_dimension = 0x7FFFFFFF;
// Image data is split into chunks of this size; readers handle any size, and 1 MiB keeps the
// CRC of each chunk cheap to check while adding only 12 bytes per MiB.
constexpr std::size_t idat_chunk_data = std::size_t{1} << 20;
// libdeflate's bound adds a few bytes per block to the input length; refusing anything above
// half of the address space keeps that sum from wrapping.
constexpr std::size_t max_deflate_input = std::numeric_limits<std::size_t>::max() / 2;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// libdeflate levels behind the three presets, fastest first. On halved 4000x3000 photographs
// level 4 deflates in half of zlib level 3's time to a 4 % smaller stream; level 1 is faster
// still, and 12, the strongest, beats zlib level 9 in both time and size.
int deflate_level(std::uint8_t compression) {
  switch (compression) {
    case 0: return 1;
    case 9: return 12;
    default: return 4;
  }
}

// Filters one row into `out` and returns the sum of the filtered bytes read as signed values,
// the usual estimate of how well the row will compress. `prior` is the row above (zeros for
// the first row); `pixel_size` is the byte distance to the pixel on the left. Each filter is
// its own instantiation, so the loops carry no branch on it and can be vectorised.
template <RowFilter filter>
std::uint64_t filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_size,
                         std::size_t pixel_size, std::uint8_t* out) {
  for (std::size_t i = 0; i < pixel_size; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - predictor(filter, 0, prior[i], 0));
  }
  for (std::size_t i = pixel_size; i < row_size; ++i) {
    out[i] =
        static_cast<std::uint8_t>(row[i] - predictor(filter, row[i - pixel_size], prior[i], prior[i - pixel_size]));
  }
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < row_size; ++i) {
    cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(out[i])));
  }
  return cost;
}

using RowFilterFunction = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t,
                                            std::uint8_t*);
constexpr std::array<RowFilterFunction, row_filter_count> row_filters = {
    filter_row<none>, filter_row<sub>, filter_row<up>, filter_row<average>, filter_row<paeth>};

// The scanlines of the image, each led by the filter of the five that costs least.
Bytes filtered_scanlines(const Bytes& image, std::uint32_t height, std::size_t row_size, std::size_t pixel_size) {
  Bytes scanlines(image.size() + height);
  const Bytes zero_row(row_size);
  std::array<Bytes, row_filter_count> candidates;
  for (Bytes& candidate : candidates) candidate.resize(row_size);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.data() + y * row_size;
    const std::uint8_t* prior = y == 0 ? zero_row.data() : row - row_size;
    std::size_t best = 0;
    std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t filter = 0; filter < row_filter_count; ++filter) {
      const std::uint64_t cost = row_filters[filter](row, prior, row_size, pixel_size, candidates[filter].data());
      if (cost < best_cost) {
        best = filter;
        best_cost = cost;
      }
    }
    std::uint8_t* out = scanlines.data() + y * (row_size + 1);
    out[0] = static_cast<std::uint8_t>(best);
    std::copy(candidates[best].begin(), candidates[best].end(), out + 1);
  }
  return scanlines;
}

// `data` as one zlib stream at the given libdeflate level.
Result<Bytes> zlib_compress(ByteSpan data, int level) {
  if (data.size() > max_deflate_input) return fail("image too large");
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return fail("out of memory");
  Bytes out(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0) return fail("deflate failed");
  out.resize(size);
  return out;
}

Bytes ihdr_data(std::uint32_t width, std::uint32_t height, EncoderInput input) {
  Bytes data;
  data.reserve(13);
  append_u32be(data, width);
  append_u32be(data, height);
  data.push_back(8);                                   // bit depth
  data.push_back(input == EncoderInput::rgb ? 2 : 6);  // truecolour, with alpha for RGBA
  data.push_back(0);                                   // deflate
  data.push_back(0);                                   // adaptive filtering
  data.push_back(0);                                   // not interlaced
  return data;
}

// Profile name "_", its terminator, compression method 0, then the zlib-compressed profile.
Result<Bytes> iccp_data(ByteSpan profile, int level) {
  // An iCCP chunk without a profile is malformed.
  if (profile.empty()) return fail("invalid chunk length");
  auto compressed = zlib_compress(profile, level);
  if (!compressed) return fail(compressed.error());
  Bytes data{'_', 0, 0};
  append_bytes(data, *compressed);
  return data;
}

std::size_t idat_chunk_count(std::size_t stream_size) {
  return stream_size / idat_chunk_data + (stream_size % idat_chunk_data != 0 ? 1 : 0);
}

Result<Bytes> assemble_png(ByteSpan ihdr, const std::optional<Bytes>& iccp, ByteSpan stream) {
  Bytes png;
  png.reserve(png_signature.size() + png_chunk_overhead + ihdr.size() + (iccp ? png_chunk_overhead + iccp->size() : 0) +
              idat_chunk_count(stream.size()) * png_chunk_overhead + stream.size() + png_chunk_overhead);
  append_bytes(png, png_signature);
  Status status = append_png_chunk(png, fourcc("IHDR"), ihdr);
  if (status && iccp) status = append_png_chunk(png, fourcc("iCCP"), *iccp);
  for (std::size_t offset = 0; status && offset < stream.size(); offset += idat_chunk_data) {
    const std::size_t length = std::min(idat_chunk_data, stream.size() - offset);
    status = append_png_chunk(png, fourcc("IDAT"), stream.subspan(offset, length));
  }
  if (status) status = append_png_chunk(png, fourcc("IEND"), {});
  if (!status) return fail(status.error());
  return png;
}

Result<Bytes> encode_png_image(Bytes image, std::uint32_t width, std::uint32_t height, std::uint8_t compression,
                               std::optional<ByteSpan> icc_profile) {
  const auto input = encoder_input(image.size(), width, height);
  if (!input) return fail(input.error());
  if (width > max_png_dimension) return fail("invalid image width");
  if (height > max_png_dimension) return fail("invalid image height");
  const int level = deflate_level(compression);
  std::optional<Bytes> iccp;
  if (icc_profile) {
    auto data = iccp_data(*icc_profile, level);
    if (!data) return fail(data.error());
    iccp = std::move(*data);
  }
  const std::size_t pixel_size = *input == EncoderInput::rgb ? 3 : 4;
  Bytes scanlines = filtered_scanlines(image, height, std::size_t{width} * pixel_size, pixel_size);
  // The pixels are no longer needed; freeing them now lowers the peak while compressing.
  Bytes().swap(image);
  const auto stream = zlib_compress(scanlines, level);
  Bytes().swap(scanlines);
  if (!stream) return fail(stream.error());
  return assemble_png(ihdr_data(width, height, *input), iccp, *stream);
}

}  // namespace

Result<Bytes> encode_png(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t compression,
                         std::optional<ByteSpan> icc_profile) {
  // Running out of memory for the scanlines or the compressed stream is an encoder failure.
  try {
    return encode_png_image(std::move(pixels), width, height, compression, icc_profile);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace tosvik
