#pragma once
// The frame size an AV1 stream's sequence header gives, read from the stream's OBUs without
// decoding anything.

#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace tosvik {

struct Av1FrameSize {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  // A still picture with the reduced header has frames of exactly the largest size; any other
  // stream may give a frame a smaller size of its own.
  bool frames_have_max_size = false;
};

// The frame size of the first sequence header among the OBUs (low-overhead format); nothing
// when a frame comes before any sequence header or the header cannot be read.
std::optional<Av1FrameSize> av1_frame_size(ByteSpan obus);

}  // namespace tosvik
