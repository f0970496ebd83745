#pragma once
// How the colour pre-check classes one file: print (CMYK) images, RGB images without any
// profile, files whose colour information is unusable, and RGB images with a usable profile.

#include <string_view>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

enum class ProfileClass { cmyk, untagged, invalid, rgb };

// True when the JPEG header bytes declare a CMYK or YCCK colour space; an error when
// TurboJPEG cannot parse them or reports values it does not define.
Result<bool> jpeg_header_is_cmyk(ByteSpan header);

// The class of a file from its data (for a JPEG, its header bytes): CMYK by a TIFF
// photometric interpretation of 5 whatever the extension, else by the colour information
// read for the path's extension. An error when that information cannot be read.
Result<ProfileClass> classify_color_data(std::string_view path, ByteSpan data);

}  // namespace tosvik
