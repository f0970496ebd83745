#pragma once
// The resampling filter of a conversion: Lanczos3 (support 3) or the triangle filter
// (bilinear, support 1).

namespace tosvik {

enum class ResampleMode { lanczos3, bilinear };

}  // namespace tosvik
