#pragma once
// JPEGs with a chosen component sampling, made by cjpeg, and their pixels as djpeg decodes
// them: a reference that shares no code path with the converter's own JPEG adapter.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/pixel_image.hpp"

namespace tosvik::testing {

struct JpegSampling {
  const char* name;      // for messages and file names
  const char* factors;   // cjpeg's -sample argument, horizontal x vertical per component
  bool turbojpeg_names;  // TurboJPEG 2.x can name this sampling
};

// 4:4:0 and 4:1:1, which TurboJPEG names, and two it cannot: Cr sampled like luma, and 4x2.
const std::vector<JpegSampling>& unusual_samplings();

// A picture with detail in every channel (so chroma mistakes show), written as a binary PPM
// and compressed by cjpeg with `factors`; returns the JPEG's path in temp_dir().
std::string write_sampled_jpeg(const std::string& name, const std::string& factors, std::uint32_t width,
                               std::uint32_t height);

// djpeg's 8-bit RGB decode of `path`, scaled by "M/N" (djpeg's -scale argument).
PixelImage djpeg_rgb(const std::string& path, const std::string& scale = "1/1");

// The largest difference between two samples at the same place; -1 when the sizes differ.
int largest_sample_difference(const PixelImage& a, const PixelImage& b);

}  // namespace tosvik::testing
