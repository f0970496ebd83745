// The TIFF photometric probe on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "color/color_probes.hpp"
#include "metadata/tiff_photometric.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tosvik::probe_tiff_photometric(tosvik::ByteSpan(data, size));
  tosvik::has_wide_gamut_name(tosvik::ByteSpan(data, size));
  return 0;
}
