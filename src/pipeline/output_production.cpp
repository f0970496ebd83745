#include "pipeline/output_production.hpp"

namespace tosvik {

Status produce_output(std::string_view, const PixelImage&, std::uint32_t, ResampleMode, OutputFormat, bool,
                      std::uint8_t, std::string_view, std::uint32_t, const JpegOptions&, std::uint8_t, bool,
                      std::uint8_t, MetadataMode, const ImageMetadata&, std::string_view, OverwritePolicy) {
  return fail("output production is not built yet");
}

Status produce_output(std::string_view, PixelImage&&, std::uint32_t, ResampleMode, OutputFormat, bool,
                      std::uint8_t, std::string_view, std::uint32_t, const JpegOptions&, std::uint8_t, bool,
                      std::uint8_t, MetadataMode, const ImageMetadata&, std::string_view, OverwritePolicy) {
  return fail("output production is not built yet");
}

}  // namespace tosvik
