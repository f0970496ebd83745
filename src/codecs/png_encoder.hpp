#pragma once
// PNG encoding of 8-bit RGB or RGBA output pixels, deflated by libdeflate, with the ICC profile as an
// iCCP chunk; other metadata is added afterwards by the PNG chunk writer.

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// Takes the pixels over and releases them before returning. `compression` 0 selects the fast
// preset, 9 the best, any other value the default. Failures carry the encoder's own English text.
Result<Bytes> encode_png(Bytes pixels, std::uint32_t width, std::uint32_t height, std::uint8_t compression,
                         std::optional<ByteSpan> icc_profile);

}  // namespace tosvik
