/*
 * Gives a TurboJPEG 3 style compressor built on tjCompress2. TjCompressor keeps quality,
 * subsampling and the progressive flag in its own fields. set checks and stores each value, and
 * compress8 passes all of them in a single tjCompress2 call with the accurate DCT always on. Each
 * failure stores a text that error_str returns. turbojpeg_compress_rgb calls init, then two sets,
 * then compress8, and holds the result in a TjBuffer until it is copied out.
 */
#include "codecs/turbojpeg_compress.hpp"

#include <fmt/format.h>

#include <memory>

namespace tosvik {

namespace {

constexpr const char* range_error = "tj3Set(): Parameter value out of range";

bool is_subsampling(int value) { return value >= 0 && value < TJ_NUMSAMP; }

Unexpected wrapper_failure(const char* text) { return fail(fmt::format("TurboJPEG error: {}", text)); }

}  // namespace

std::optional<TjCompressor> TjCompressor::init() {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return std::nullopt;
  return TjCompressor(handle);
}

int TjCompressor::set(TjParam param, int value) {
  switch (param) {
    case TjParam::quality:
      if (value < 1 || value > 100) break;
      quality_ = value;
      return 0;
    case TjParam::subsamp:
      if (!is_subsampling(value)) break;
      subsamp_ = value;
      return 0;
    case TjParam::progressive:
      if (value != 0 && value != 1) break;
      progressive_ = value == 1;
      return 0;
  }
  // Reached only through a break, so every rejected value, whatever its parameter, stores the same
  // range text.
  error_ = range_error;
  return -1;
}

int TjCompressor::compress8(const std::uint8_t* src, int width, int pitch, int height, int pixel_format,
                            unsigned char** jpeg_buf, std::size_t* jpeg_size) {
  // subsamp_ starts at -1, so compress8 fails until a set of the subsampling has succeeded.
  if (subsamp_ < 0) {
    error_ = "tj3Compress8(): TJPARAM_SUBSAMP must be specified";
    return -1;
  }
  // The 2.x API picks the fast DCT below quality 96 unless told otherwise; version 3 always
  // uses the accurate one by default.
  int flags = TJFLAG_ACCURATEDCT;
  if (progressive_) flags |= TJFLAG_PROGRESSIVE;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle_.get(), src, width, pitch, height, pixel_format, &buffer, &size, subsamp_, quality_, flags) !=
      0) {
    error_ = tjGetErrorStr2(handle_.get());
    // buffer was null before the call; anything the library allocated before failing is released
    // here.
    tj_free(buffer);
    return -1;
  }
  *jpeg_buf = buffer;
  *jpeg_size = size;
  return 0;
}

const char* TjCompressor::error_str() const { return error_.c_str(); }

const char* tj_init_error_str() { return tjGetErrorStr2(nullptr); }

void tj_free(unsigned char* buffer) { tjFree(buffer); }

Result<Bytes> turbojpeg_compress_rgb(ByteSpan pixels, int width, int height, int quality, int subsamp) {
  auto compressor = TjCompressor::init();
  if (!compressor) return wrapper_failure(tj_init_error_str());
  if (compressor->set(TjParam::quality, quality) != 0 || compressor->set(TjParam::subsamp, subsamp) != 0) {
    return wrapper_failure(compressor->error_str());
  }
  unsigned char* raw = nullptr;
  std::size_t size = 0;
  // Rows are packed without gaps, so the pitch is width × 3: a width of 100 gives 300 bytes per
  // row.
  if (compressor->compress8(pixels.data(), width, width * 3, height, TJPF_RGB, &raw, &size) != 0) {
    return wrapper_failure(compressor->error_str());
  }
  // The library's buffer is released when jpeg goes out of scope, after the copy into Bytes.
  const TjBuffer jpeg(raw);
  return Bytes(jpeg.get(), jpeg.get() + size);
}

}  // namespace tosvik
