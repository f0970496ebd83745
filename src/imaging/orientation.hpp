#pragma once
// Quarter turns and mirrors of a picture, for every pixel layout. Turns swap width and height.

#include "imaging/pixel_image.hpp"

namespace tosvik {

void rotate_cw_90(PixelImage& image);
void rotate_180(PixelImage& image);
void rotate_cw_270(PixelImage& image);
void flip_left_right(PixelImage& image);
void flip_top_bottom(PixelImage& image);

}  // namespace tosvik
