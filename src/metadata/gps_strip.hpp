#pragma once
// Removes the location from a copy of an APP1 Exif segment without rebuilding it: the GPS IFD and
// its values are zeroed where they lie and the entries pointing to it are deleted, so every other
// offset (maker notes included) stays valid.

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The result has exactly the segment's size. A segment without a GPS pointer comes back
// unchanged; one whose GPS bytes are shared with other EXIF data is refused.
Result<Bytes> strip_exif_gps(ByteSpan segment);

}  // namespace tosvik
