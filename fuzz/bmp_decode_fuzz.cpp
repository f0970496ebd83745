// Arbitrary bytes through the BMP reader, behind a valid-looking file header so that mutations
// reach the info header, the colour table, the masks and the stored rows or runs. A decoded
// picture has the size its header states and every sample written, and its runs stepped through
// no more pixels than it has.
#include <cstddef>
#include <cstdint>

#include "codecs/bmp_decoder.hpp"
#include "fuzz_support.hpp"
#include "imaging/image_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  const ByteSpan bytes(data, size);
  // Pictures of more than a few million pixels spend the run on allocation, not on reading.
  const auto stated = dimensions_from_head(bytes, ImageFormat::bmp);
  if (stated && std::uint64_t{stated->width} * stated->height > (1u << 22)) return 0;
  auto decoded = decode_bmp_counting_run_steps(bytes);
  if (decoded) {
    const PixelImage& image = decoded->image;
    fuzz::require(stated && image.width == stated->width && image.height == stated->height);
    fuzz::require(image.u8().size() == image.sample_count());
    fuzz::require(decoded->run_steps <= std::uint64_t{image.width} * image.height);
  }
  return 0;
}
