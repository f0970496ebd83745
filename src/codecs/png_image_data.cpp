#include "codecs/png_image_data.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/png_row_filters.hpp"
#include "support/pixel_buffer.hpp"

namespace tosvik {
namespace {

// The texts the general PNG decoder gives for the same faults.
constexpr const char* kDamagedStream = "IDAT stream error";
constexpr const char* kShortStream = "IDAT stream too short";
constexpr const char* kBadFilter = "invalid scanline filter";

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

// One row's filter undone from `in` into `out`, where `in` may lie a few bytes after `out`
// in the same buffer: every byte is read before any write reaches it, as the loops run
// forwards. `prior` is the row above, already unfiltered (zeros for the first row). The
// pixel size is a template argument so that the loops over a pixel's bytes unroll.
template <std::size_t pixel_size>
void unfilter_row(RowFilter filter, const std::uint8_t* in, const std::uint8_t* prior, std::size_t row_size,
                  std::uint8_t* out) {
  switch (filter) {
    case none: std::memmove(out, in, row_size); return;
    case up:
      for (std::size_t i = 0; i < row_size; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
      return;
    case sub:
      for (std::size_t i = 0; i < pixel_size && i < row_size; ++i) out[i] = in[i];
      for (std::size_t i = pixel_size; i < row_size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + out[i - pixel_size]);
      }
      return;
    case average:
      for (std::size_t i = 0; i < pixel_size && i < row_size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + (prior[i] >> 1));
      }
      for (std::size_t i = pixel_size; i < row_size; ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + ((out[i - pixel_size] + prior[i]) >> 1));
      }
      return;
    case paeth:
      for (std::size_t i = 0; i < pixel_size && i < row_size; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
      for (std::size_t i = pixel_size; i < row_size; ++i) {
        out[i] =
            static_cast<std::uint8_t>(in[i] + paeth_predictor(out[i - pixel_size], prior[i], prior[i - pixel_size]));
      }
      return;
  }
}

template <std::size_t pixel_size>
Status unfilter_rows(std::uint8_t* scanlines, std::size_t row_size, std::uint32_t height) {
  const Bytes zero_row(row_size);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = scanlines + y * (row_size + 1);
    if (line[0] >= row_filter_count) return fail(kBadFilter);
    std::uint8_t* out = scanlines + y * row_size;
    const std::uint8_t* prior = y == 0 ? zero_row.data() : out - row_size;
    unfilter_row<pixel_size>(static_cast<RowFilter>(line[0]), line + 1, prior, row_size, out);
  }
  return {};
}

// Deflate codes at most 258 bytes in two bits, so no stream inflates to more than 1032 times
// its own length.
constexpr std::uint64_t kMaxInflateRatio = 1032;

bool may_inflate_to(ByteSpan stream, std::uint64_t size) { return stream.size() * kMaxInflateRatio >= size; }

// A zlib stream read into a buffer in steps, as a reader that takes a PNG's rows as they
// arrive reads it: the stream is handed to zlib one piece (the data of one IDAT chunk) at a
// time, the next only when zlib has used up the last and still has room to fill.
class StepwiseInflater {
 public:
  StepwiseInflater(ByteSpan stream, std::span<const std::size_t> pieces, Bytes& out)
      : stream_(stream), pieces_(pieces), out_(out) {
    ok_ = inflateInit(&z_) == Z_OK;
  }
  StepwiseInflater(const StepwiseInflater&) = delete;
  StepwiseInflater& operator=(const StepwiseInflater&) = delete;
  ~StepwiseInflater() {
    if (ok_) inflateEnd(&z_);
  }

  // The next `count` bytes, or the reason there are none. zlib goes on past the last byte
  // asked for while what follows needs no room and is at hand, so a bad checksum right
  // behind it, in the same piece, fails this step. The buffer grows to take them, within
  // the room reserved for all rows.
  Status read(std::size_t count) {
    if (!ok_) return fail("out of memory");
    if (out_.size() < produced_ + count) out_.resize(produced_ + count);
    z_.next_out = out_.data() + produced_;
    z_.avail_out = static_cast<uInt>(count);  // a row and a byte, within the 512 MiB limit
    while (z_.avail_out != 0) {
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        if (z_.avail_out != 0) return fail(kShortStream);
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(kDamagedStream);
      if (z_.avail_out == 0) break;
      // zlib may still owe output for input it has taken, so the next piece is fetched
      // only once it stops for want of input.
      if (z_.avail_in != 0) return fail(kDamagedStream);
      if (!next_piece()) return fail(kShortStream);
    }
    produced_ += count;
    return {};
  }

 private:
  bool next_piece() {
    while (piece_ < pieces_.size()) {
      const std::size_t length = pieces_[piece_++];
      if (length == 0) continue;
      z_.next_in = const_cast<Bytef*>(stream_.data() + offset_);
      z_.avail_in = static_cast<uInt>(length);  // a chunk's length fits 31 bits
      offset_ += length;
      return true;
    }
    return false;
  }

  ByteSpan stream_;
  std::span<const std::size_t> pieces_;
  Bytes& out_;
  z_stream z_{};
  bool ok_ = false;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
  std::size_t produced_ = 0;
};

// The verdict on a stream that is not exactly the image, with the rows it gives: read as a
// row-by-row reader reads it (the first filter byte, then each row with the filter byte of
// the next), so that a bad filter byte counts only when it arrives before the damage, and
// data beyond the last row is never looked at.
Status inflate_row_by_row(ByteSpan stream, std::span<const std::size_t> pieces, Bytes& scanlines, std::size_t row_size,
                          std::uint32_t height) {
  StepwiseInflater inflater(stream, pieces, scanlines);
  if (Status first = inflater.read(1); !first) return first;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (scanlines[y * (row_size + 1)] >= row_filter_count) return fail(kBadFilter);
    const bool last = y + 1 == height;
    if (Status row = inflater.read(row_size + (last ? 0 : 1)); !row) return row;
  }
  return {};
}

}  // namespace

Result<Bytes> inflate_scanlines(ByteSpan stream, std::span<const std::size_t> pieces, std::size_t row_size,
                                std::uint32_t height) {
  libdeflate_decompressor* decompressor = thread_decompressor();
  if (decompressor == nullptr) return fail("out of memory");
  const std::size_t size = (row_size + 1) * height;
  Bytes scanlines;
  try {
    scanlines.reserve(size);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  advise_huge_pages(scanlines.data(), size);
  // Inflating in one go needs the whole buffer at once; a stream too short to fill it is
  // read row by row instead, so the rows it never reaches are never touched.
  if (may_inflate_to(stream, size)) {
    scanlines.resize(size);
    if (libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), scanlines.data(), scanlines.size(),
                                   nullptr) == LIBDEFLATE_SUCCESS) {
      return scanlines;
    }
  }
  if (Status streamed = inflate_row_by_row(stream, pieces, scanlines, row_size, height); !streamed) {
    return fail(streamed.error());
  }
  return scanlines;
}

Status unfilter_scanlines(Bytes& scanlines, std::size_t row_size, std::uint32_t height, std::size_t pixel_size) {
  Status status;
  switch (pixel_size) {
    case 1: status = unfilter_rows<1>(scanlines.data(), row_size, height); break;
    case 2: status = unfilter_rows<2>(scanlines.data(), row_size, height); break;
    case 3: status = unfilter_rows<3>(scanlines.data(), row_size, height); break;
    case 4: status = unfilter_rows<4>(scanlines.data(), row_size, height); break;
    default: return fail("unsupported pixel size");
  }
  if (!status) return status;
  scanlines.resize(row_size * height);
  return {};
}

}  // namespace tosvik
