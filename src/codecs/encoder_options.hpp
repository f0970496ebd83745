#pragma once
// The per-format options of a conversion request that the encoders take as they stand.

#include <cstdint>
#include <string>

namespace tosvik {

struct JpegOptions {
  bool progressive = false;
  std::string chroma_subsampling;
  friend bool operator==(const JpegOptions&, const JpegOptions&) = default;
};

struct PngOptions {
  std::uint8_t compression = 0;
  friend bool operator==(const PngOptions&, const PngOptions&) = default;
};

struct WebpOptions {
  bool lossless = false;
  friend bool operator==(const WebpOptions&, const WebpOptions&) = default;
};

struct AvifOptions {
  std::uint8_t speed = 0;
  friend bool operator==(const AvifOptions&, const AvifOptions&) = default;
};

}  // namespace tosvik
