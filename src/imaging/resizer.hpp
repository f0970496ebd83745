#pragma once
// Fitting a decoded image's long edge to a requested size, never enlarging, as the 8-bit RGB
// or RGBA pixels every encoder takes. Sizes are computed from the logical size (the image at
// full resolution), which may be larger than the pixel buffer of a reduced-scale decode; the
// buffer is then resampled straight to the size the full image would have given.

#include <cstdint>

#include "imaging/convolution.hpp"
#include "imaging/output_pixels.hpp"
#include "imaging/pixel_image.hpp"
#include "support/result.hpp"

namespace tosvik {

// Takes the image over: when no reduction is needed an 8-bit RGB or RGBA buffer is returned
// without a copy.
Result<OutputPixels> resize_to_fit(PixelImage&& image, std::uint32_t logical_width, std::uint32_t logical_height,
                                   std::uint32_t target, ResampleMode mode);
// Reads a lent image, which stays as it is for the next size.
Result<OutputPixels> resize_to_fit(const PixelImage& image, std::uint32_t logical_width, std::uint32_t logical_height,
                                   std::uint32_t target, ResampleMode mode);

// Resamples on the calling thread's own resizer; a copy of the pixels when no reduction is
// needed.
Result<OutputPixels> resize_with_filter(const PixelImage& image, std::uint32_t logical_width,
                                        std::uint32_t logical_height, std::uint32_t target, ResampleMode mode);

}  // namespace tosvik
