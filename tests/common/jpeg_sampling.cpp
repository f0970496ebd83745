/*
 * Builds JPEGs with a chosen component sampling by running cjpeg on a synthetic PPM, and reads
 * JPEGs back through djpeg so tests can hold another decoder to that result. write_sampled_jpeg
 * writes the picture from detailed_ppm to a temporary file and compresses it. djpeg_rgb turns
 * djpeg's standard output into an rgb8 PixelImage through parse_ppm. largest_sample_difference
 * then measures how far two decodes disagree.
 */
#include "common/jpeg_sampling.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "common/image_fixtures.hpp"
#include "common/output_checks.hpp"

namespace tosvik::testing {
namespace {

// Red ramps across x and green down y, each reaching 255 at the last column or row, and blue is a
// 4x4 checkerboard of 20 and 230. std::max keeps a size of 1 from dividing by zero; with width 5,
// x = 2 gives 2*255/4 = 127.
Bytes detailed_ppm(std::uint32_t width, std::uint32_t height) {
  const std::string header = fmt::format("P6\n{} {}\n255\n", width, height);
  Bytes ppm(header.begin(), header.end());
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      ppm.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1)));
      ppm.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1)));
      ppm.push_back(((x / 4 + y / 4) % 2) != 0 ? 230 : 20);
    }
  }
  return ppm;
}

// Parses "P6\nW H\n255\n" and the samples after it.
PixelImage parse_ppm(const std::string& ppm) {
  unsigned width = 0, height = 0, maximum = 0;
  int header_end = 0;
  // %n is not counted in sscanf's result, so 3 means all three numbers were read; the spaces in
  // the format match the newlines too.
  if (std::sscanf(ppm.c_str(), "P6 %u %u %u%n", &width, &height, &maximum, &header_end) != 3 || maximum != 255) {
    throw std::runtime_error("djpeg wrote no 8-bit PPM");
  }
  // One whitespace byte follows the maximum value; for "P6\n4 2\n255\n" header_end is 10 and the
  // samples start at 11.
  const std::size_t start = static_cast<std::size_t>(header_end) + 1;
  const std::size_t size = std::size_t{width} * height * 3;
  // Bytes past width*height*3 are ignored.
  if (ppm.size() < start + size) throw std::runtime_error("djpeg's PPM is short");
  PixelImage image{width, height, PixelLayout::rgb8, {}};
  image.samples = std::vector<std::uint8_t>(ppm.begin() + static_cast<std::ptrdiff_t>(start),
                                            ppm.begin() + static_cast<std::ptrdiff_t>(start + size));
  return image;
}

}  // namespace

const std::vector<JpegSampling>& unusual_samplings() {
  static const std::vector<JpegSampling> samplings = {
      {"440", "1x2", true},
      {"411", "4x1", true},
      {"2x2_1x1_2x2", "2x2,1x1,2x2", false},
      {"4x2", "4x2", false},
  };
  return samplings;
}

std::string write_sampled_jpeg(const std::string& name, const std::string& factors, std::uint32_t width,
                               std::uint32_t height) {
  const std::string ppm = write_temp_file(name + ".ppm", detailed_ppm(width, height));
  const std::string jpeg = temp_dir() + "/" + name + ".jpg";
  run_tool({"cjpeg", "-quality", "90", "-sample", factors, "-outfile", jpeg, ppm});
  return jpeg;
}

PixelImage djpeg_rgb(const std::string& path, const std::string& scale) {
  return parse_ppm(run_tool({"djpeg", "-scale", scale, "-ppm", path}));
}

int largest_sample_difference(const PixelImage& a, const PixelImage& b) {
  // When sizes and layout match, both sample vectors have the same length, so the loop below stays
  // in range.
  if (a.width != b.width || a.height != b.height || a.layout != b.layout) return -1;
  const auto& left = a.u8();
  const auto& right = b.u8();
  int largest = 0;
  // Samples are widened to int before subtracting, so 20 against 230 gives 210 rather than a
  // wrapped value.
  for (std::size_t i = 0; i < left.size(); ++i) largest = std::max(largest, std::abs(int{left[i]} - int{right[i]}));
  return largest;
}

}  // namespace tosvik::testing
