// Arbitrary bytes through giflib and the drawing of the first frame onto the logical screen.
// A decoded picture is the size of the screen.
#include <cstddef>
#include <cstdint>

#include "codecs/gif_decoder.hpp"
#include "fuzz_support.hpp"
#include "imaging/image_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  const ByteSpan bytes(data, size);
  const auto stated = dimensions_from_head(bytes, ImageFormat::gif);
  if (stated && std::uint64_t{stated->width} * stated->height > (1u << 22)) return 0;
  auto image = decode_gif(bytes);
  if (image) {
    fuzz::require(stated && image->width == stated->width && image->height == stated->height);
    fuzz::require(image->u8().size() == image->sample_count());
  }
  return 0;
}
