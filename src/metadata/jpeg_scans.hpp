#pragma once
// Counting a JPEG's scans from its markers alone, before any entropy-coded data is decoded:
// each scan costs a decoder a pass over the whole image, however few bytes it takes.

#include <cstddef>

#include "support/bytes.hpp"

namespace tosvik {

// The SOS markers from the start up to EOI (or the end of the bytes), found as libjpeg finds
// them: each segment is stepped over by its length (a length below 2 by the length field
// alone), a marker below C0 opens no segment, and between segments every FF followed by a byte
// other than 00, FF or a restart code is the next marker. A length that runs past the end ends
// the count. The count is never below the scans libjpeg reads: where it reads a stream
// otherwise, it stops with an error.
std::size_t count_jpeg_scans(ByteSpan jpeg);

}  // namespace tosvik
