#pragma once
// A thin owner of a libjpeg-turbo decompressor, offering the operations the JPEG paths need:
// header reading, the scaling factors, scaled decoding to 8-bit samples and the error text.
// The handle is destroyed on every path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct JpegScalingFactor {
  int num = 1;
  int denom = 1;
  friend bool operator==(const JpegScalingFactor&, const JpegScalingFactor&) = default;
};

enum class JpegColorspace { rgb, ycbcr, gray, cmyk, ycck, unknown };
enum class JpegPixelFormat { rgb, gray };

// ceil(dimension * num / denom), in 64 bits.
std::uint64_t jpeg_scaled(std::uint64_t dimension, JpegScalingFactor factor);

class TurboJpegDecompressor {
 public:
  static Result<TurboJpegDecompressor> init();
  TurboJpegDecompressor(TurboJpegDecompressor&& other) noexcept;
  TurboJpegDecompressor& operator=(TurboJpegDecompressor&&) = delete;
  ~TurboJpegDecompressor();

  // Reads the header of `jpeg`; width(), height(), subsampling() and colorspace() describe it.
  // A sampling TurboJPEG cannot name reads as -1, and such a file decodes through libjpeg.
  Status decompress_header(ByteSpan jpeg);

  // Counts the scans of `jpeg` from its markers and refuses more than the limit. A decoder
  // calls it before it allocates the output; decompress8 then picks its route by the count.
  Status count_scans(ByteSpan jpeg);
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  int subsampling() const { return subsampling_; }
  JpegColorspace colorspace() const { return colorspace_; }

  // The library's factors, in the library's order.
  static std::vector<JpegScalingFactor> scaling_factors();
  void set_scaling_factor(JpegScalingFactor factor) { factor_ = factor; }
  std::uint64_t scaled_width() const { return jpeg_scaled(width_, factor_); }
  std::uint64_t scaled_height() const { return jpeg_scaled(height_, factor_); }

  // Decodes `jpeg` at the set factor into `out`, rows `pitch` bytes apart, top row first.
  // With `accept_warnings` a stream the library only warns about (a truncated one, say)
  // counts as decoded. A stream that count_scans found to hold a single scan goes through
  // TurboJPEG; every other stream through libjpeg, which refuses a scan beyond the limit as it
  // starts it.
  Status decompress8(ByteSpan jpeg, MutableByteSpan out, std::size_t pitch, JpegPixelFormat format,
                     bool accept_warnings);

  std::string error_string() const;

 private:
  explicit TurboJpegDecompressor(void* handle) : handle_(handle) {}
  Status read_header_through_libjpeg(ByteSpan jpeg);

  void* handle_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int subsampling_ = -1;
  JpegColorspace colorspace_ = JpegColorspace::unknown;
  JpegScalingFactor factor_{1, 1};
  std::optional<std::size_t> scans_;
  bool through_libjpeg_ = false;
};

}  // namespace tosvik
