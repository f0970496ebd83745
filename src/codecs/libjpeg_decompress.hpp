#pragma once
// Header reading and decoding through libjpeg's own interface, for the JPEGs whose component
// sampling TurboJPEG 2.x cannot name (2x2, 1x1, 2x2, say) but libjpeg decodes like any other,
// and for those of several scans, whose decode is long enough to be worth stopping: libjpeg
// lets a progress monitor end it, TurboJPEG 2.x does not.

#include <cstddef>
#include <cstdint>

#include "codecs/turbojpeg_decompress.hpp"
#include "support/bytes.hpp"
#include "support/cancel_flag.hpp"
#include "support/result.hpp"

namespace tosvik {

struct LibjpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  JpegColorspace colorspace = JpegColorspace::unknown;
};

// The frame header of `jpeg`, or libjpeg's message; a warning while reading it is a failure.
Result<LibjpegHeader> read_libjpeg_header(ByteSpan jpeg);

inline constexpr const char* kJpegDecodeCancelled = "変換の中止によりデコードを打ち切りました";

// Decodes `jpeg` scaled by `factor` into `out` as RGB or grey, rows `pitch` bytes apart, top row
// first. The caller has checked that the scaled rows fit. A stream libjpeg only warns about
// fails with the warning unless `accept_warnings`. Fails with kJpegScanLimitText once
// libjpeg starts a scan beyond the limit, and with kJpegDecodeCancelled soon after `cancel` is
// set (libjpeg looks at it before every row of blocks it reads and every row it writes).
Status decompress_with_libjpeg(ByteSpan jpeg, JpegScalingFactor factor, MutableByteSpan out, std::size_t pitch,
                               JpegPixelFormat format, bool accept_warnings, const CancelFlag& cancel);

}  // namespace tosvik
