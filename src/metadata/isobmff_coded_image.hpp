#pragma once
// The primary item of an AVIF or HEIC/HEIF file as one coded picture, for comparing the size
// its container declares with the size its own stream states.

#include <cstdint>
#include <optional>

#include "metadata/isobmff.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// The primary item as one coded picture: the size its first `ispe` declares and the bytes of
// the first extent of its data.
struct CodedImageItem {
  std::uint32_t declared_width = 0;
  std::uint32_t declared_height = 0;
  ByteSpan data;
};

// The primary item when it is of `item_type`, has an `ispe` and lies in the file itself (not
// in the `idat`, nor in another file); nothing otherwise.
Result<std::optional<CodedImageItem>> read_primary_coded_image(ByteSpan file, BoxType item_type);

}  // namespace tosvik
