#pragma once
// Header reading and decoding through libjpeg's own interface, for the JPEGs whose component
// sampling TurboJPEG 2.x cannot name (2x2, 1x1, 2x2, say) but libjpeg decodes like any other,
// and for those of several scans, whose scan count libjpeg's progress monitor holds to the
// limit as it decodes, which TurboJPEG 2.x does not let us do.

#include <cstddef>
#include <cstdint>

#include "codecs/turbojpeg_decompress.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

struct LibjpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  JpegColorspace colorspace = JpegColorspace::unknown;
};

// The frame header of `jpeg`, or libjpeg's message; a warning while reading it is a failure.
Result<LibjpegHeader> read_libjpeg_header(ByteSpan jpeg);

// Decodes `jpeg` scaled by `factor` into `out` as RGB or grey, rows `pitch` bytes apart, top row
// first. The caller has checked that the scaled rows fit. A stream libjpeg only warns about
// fails with the warning unless `accept_warnings`. Fails with the scan limit's refusal once
// libjpeg starts a scan beyond the limit.
Status decompress_with_libjpeg(ByteSpan jpeg, JpegScalingFactor factor, MutableByteSpan out, std::size_t pitch,
                               JpegPixelFormat format, bool accept_warnings);

}  // namespace tosvik
