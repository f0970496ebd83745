/*
 * Owns a TurboJPEG decompress handle and chooses, stream by stream, between TurboJPEG and libjpeg.
 * decompress_header fills the size, sampling and colorspace. When TurboJPEG refuses the header it
 * falls back to libjpeg's header reader and sets through_libjpeg_. count_scans stores the scan
 * count. decompress8 checks the output buffer against the scaled size and hands the stream to
 * TurboJPEG only when the header came from TurboJPEG and a count of exactly one scan exists. The
 * raw handle is destroyed in the destructor; a moved-from object holds null.
 */
#include "codecs/turbojpeg_decompress.hpp"

#include <climits>

#include <turbojpeg.h>

#include "codecs/decode_limits.hpp"
#include "codecs/libjpeg_decompress.hpp"
#include "metadata/jpeg_scans.hpp"

namespace tosvik {
namespace {

// The code TurboJPEG 3 gives a sampling it cannot name; 2.x has no such code.
constexpr int kUnknownSubsampling = -1;

// Maps TurboJPEG's colorspace codes; any other value, including the -1 the variable starts with,
// becomes unknown.
JpegColorspace colorspace_from(int value) {
  switch (value) {
    case TJCS_RGB: return JpegColorspace::rgb;
    case TJCS_YCbCr: return JpegColorspace::ycbcr;
    case TJCS_GRAY: return JpegColorspace::gray;
    case TJCS_CMYK: return JpegColorspace::cmyk;
    case TJCS_YCCK: return JpegColorspace::ycck;
    default: return JpegColorspace::unknown;
  }
}

}  // namespace

std::uint64_t jpeg_scaled(std::uint64_t dimension, JpegScalingFactor factor) {
  const auto num = static_cast<std::uint64_t>(factor.num);
  const auto denom = static_cast<std::uint64_t>(factor.denom);
  // Rounds up: a dimension of 1001 at 1/8 gives (1001 + 7) / 8 = 126.
  return (dimension * num + denom - 1) / denom;
}

Result<TurboJpegDecompressor> TurboJpegDecompressor::init() {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return fail(tjGetErrorStr2(nullptr));
  return TurboJpegDecompressor(handle);
}

TurboJpegDecompressor::TurboJpegDecompressor(TurboJpegDecompressor&& other) noexcept
    : handle_(other.handle_),
      width_(other.width_),
      height_(other.height_),
      subsampling_(other.subsampling_),
      colorspace_(other.colorspace_),
      factor_(other.factor_),
      scans_(other.scans_),
      through_libjpeg_(other.through_libjpeg_) {
  // Only the new object destroys the handle; the moved-from destructor sees null and does nothing.
  other.handle_ = nullptr;
}

TurboJpegDecompressor::~TurboJpegDecompressor() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

Status TurboJpegDecompressor::decompress_header(ByteSpan jpeg) {
  // A count left from an earlier stream is dropped, so count_scans must follow decompress_header
  // for the stream that decompress8 will decode.
  scans_.reset();
  int width = 0, height = 0, subsampling = -1, colorspace = -1;
  if (tjDecompressHeader3(handle_, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return read_header_through_libjpeg(jpeg);
  }
  // tjDecompressHeader3 can succeed with a non-positive size; the check comes before the cast to
  // unsigned.
  if (width <= 0 || height <= 0) return fail("JPEG header states no image size");
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);
  subsampling_ = subsampling;
  colorspace_ = colorspace_from(colorspace);
  through_libjpeg_ = false;
  return {};
}

// TurboJPEG 2.x refuses a header whose component sampling it cannot name, though libjpeg
// decodes it like any other; such a file is read and decoded through libjpeg, its sampling
// unknown. A header libjpeg cannot read either keeps TurboJPEG's error.
Status TurboJpegDecompressor::read_header_through_libjpeg(ByteSpan jpeg) {
  // The text is taken before libjpeg runs, so a header that libjpeg also refuses still reports
  // TurboJPEG's reason.
  const std::string turbojpeg_error = error_string();
  const auto header = read_libjpeg_header(jpeg);
  // An unknown colorspace or a zero size is refused as well, with TurboJPEG's text.
  if (!header || header->colorspace == JpegColorspace::unknown || header->width == 0 || header->height == 0) {
    return fail(turbojpeg_error);
  }
  width_ = header->width;
  height_ = header->height;
  subsampling_ = kUnknownSubsampling;
  colorspace_ = header->colorspace;
  through_libjpeg_ = true;
  return {};
}

Status TurboJpegDecompressor::count_scans(ByteSpan jpeg) {
  scans_ = count_jpeg_scans(jpeg);
  // scans_ is stored even when it exceeds the limit; the failure is what stops the caller.
  if (!jpeg_scans_within_limit(*scans_)) return fail(kJpegScanLimitText);
  return {};
}

std::vector<JpegScalingFactor> TurboJpegDecompressor::scaling_factors() {
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  std::vector<JpegScalingFactor> result;
  // A null list from the library yields an empty vector.
  for (int i = 0; factors != nullptr && i < count; ++i) result.push_back({factors[i].num, factors[i].denom});
  return result;
}

Status TurboJpegDecompressor::decompress8(ByteSpan jpeg, MutableByteSpan out, std::size_t pitch, JpegPixelFormat format,
                                          bool accept_warnings) {
  const std::uint64_t width = scaled_width(), height = scaled_height();
  const unsigned channels = format == JpegPixelFormat::rgb ? 3 : 1;
  auto row = checked_mul(width, channels);
  auto total = checked_mul(pitch, height);
  // tjDecompress2 takes int sizes, a row must fit within the pitch, and pitch × height must fit in
  // out. For example, RGB at width 100 needs a row of 300 bytes; with a pitch of 320 and height 50
  // that is 16000 bytes.
  if (width > INT_MAX || height > INT_MAX || pitch > INT_MAX || !row || *row > pitch || !total || *total > out.size()) {
    return fail("JPEG output buffer does not fit the scaled image");
  }
  // Only a stream counted to a single scan goes to TurboJPEG; libjpeg holds the limit itself.
  if (through_libjpeg_ || !scans_ || *scans_ > 1) {
    return decompress_with_libjpeg(jpeg, factor_, out, pitch, format, accept_warnings);
  }
  const int pixel_format = format == JpegPixelFormat::rgb ? TJPF_RGB : TJPF_GRAY;
  // TurboJPEG's own scan limit (500) stands behind the count, should the two read a stream
  // differently.
  if (tjDecompress2(handle_, jpeg.data(), jpeg.size(), out.data(), static_cast<int>(width), static_cast<int>(pitch),
                    static_cast<int>(height), pixel_format, TJFLAG_LIMITSCANS) != 0) {
    // With accept_warnings, a failure whose code is only TJERR_WARNING leaves out as decoded and
    // returns success.
    if (!(accept_warnings && tjGetErrorCode(handle_) == TJERR_WARNING)) return fail(error_string());
  }
  return {};
}

std::string TurboJpegDecompressor::error_string() const { return tjGetErrorStr2(handle_); }

}  // namespace tosvik
