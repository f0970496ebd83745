#include "codecs/av1_sequence_header.hpp"

namespace tosvik {
namespace {

constexpr unsigned kObuSequenceHeader = 1;
constexpr unsigned kObuFrameHeader = 3;
constexpr unsigned kObuFrame = 6;

// Reads the bits of a byte string from the most significant one; every read past the end
// fails.
class BitReader {
 public:
  explicit BitReader(ByteSpan bytes) : bytes_(bytes) {}

  // At most 32 bits.
  std::optional<std::uint32_t> bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (position_ >= std::uint64_t{bytes_.size()} * 8) return std::nullopt;
      const unsigned bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
      value = (value << 1) | bit;
      ++position_;
    }
    return value;
  }

  bool skip(std::uint64_t count) {
    if (count > std::uint64_t{bytes_.size()} * 8 - position_) return false;
    position_ += count;
    return true;
  }

  // A variable-length code: zeros counted up to a one, then as many bits of value.
  bool skip_uvlc() {
    unsigned leading_zeros = 0;
    for (;;) {
      auto done = bits(1);
      if (!done) return false;
      if (*done == 1) break;
      ++leading_zeros;
    }
    return leading_zeros >= 32 || skip(leading_zeros);
  }

 private:
  ByteSpan bytes_;
  std::uint64_t position_ = 0;
};

struct Obu {
  unsigned type = 0;
  ByteSpan payload;
  ByteSpan rest;
};

// A little-endian base-128 number of at most eight bytes.
std::optional<std::uint64_t> read_leb128(ByteSpan bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t byte = bytes[at++];
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The OBU at the start of `bytes`: an OBU without a size field runs to the end.
std::optional<Obu> next_obu(ByteSpan bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t header = bytes[0];
  std::size_t at = 1;
  if ((header & 0x04) != 0) ++at;  // the extension byte
  if (at > bytes.size()) return std::nullopt;
  std::uint64_t size = bytes.size() - at;
  if ((header & 0x02) != 0) {
    auto declared = read_leb128(bytes, at);
    if (!declared || *declared > bytes.size() - at) return std::nullopt;
    size = *declared;
  }
  return Obu{(header >> 3) & 0x0Fu, bytes.subspan(at, size), bytes.subspan(at + size)};
}

// The operating points of a header that is not reduced, up to the frame size fields.
bool skip_operating_points(BitReader& reader) {
  auto timing_info_present = reader.bits(1);
  if (!timing_info_present) return false;
  bool decoder_model_info_present = false;
  unsigned buffer_delay_length = 0;
  if (*timing_info_present == 1) {
    if (!reader.skip(32 + 32)) return false;  // the display tick and the time scale
    auto equal_picture_interval = reader.bits(1);
    if (!equal_picture_interval) return false;
    if (*equal_picture_interval == 1 && !reader.skip_uvlc()) return false;
    auto model_present = reader.bits(1);
    if (!model_present) return false;
    decoder_model_info_present = *model_present == 1;
    if (decoder_model_info_present) {
      auto delay_length = reader.bits(5);
      if (!delay_length || !reader.skip(32 + 5 + 5)) return false;
      buffer_delay_length = *delay_length + 1;
    }
  }
  auto initial_display_delay_present = reader.bits(1);
  auto operating_points = reader.bits(5);
  if (!initial_display_delay_present || !operating_points) return false;
  for (std::uint32_t point = 0; point <= *operating_points; ++point) {
    if (!reader.skip(12)) return false;  // the operating point's layers
    auto level = reader.bits(5);
    if (!level) return false;
    if (*level > 7 && !reader.skip(1)) return false;  // the tier
    if (decoder_model_info_present) {
      auto model_for_point = reader.bits(1);
      if (!model_for_point) return false;
      if (*model_for_point == 1 && !reader.skip(2 * buffer_delay_length + 1)) return false;
    }
    if (*initial_display_delay_present == 1) {
      auto delay_for_point = reader.bits(1);
      if (!delay_for_point) return false;
      if (*delay_for_point == 1 && !reader.skip(4)) return false;
    }
  }
  return true;
}

std::optional<Av1FrameSize> read_sequence_header(ByteSpan payload) {
  BitReader reader(payload);
  if (!reader.skip(3 + 1)) return std::nullopt;  // the profile and the still-picture flag
  auto reduced = reader.bits(1);
  if (!reduced) return std::nullopt;
  const bool skipped = *reduced == 1 ? reader.skip(5) : skip_operating_points(reader);  // 5: the level
  if (!skipped) return std::nullopt;
  auto width_bits = reader.bits(4);
  auto height_bits = reader.bits(4);
  if (!width_bits || !height_bits) return std::nullopt;
  auto width = reader.bits(*width_bits + 1);
  auto height = reader.bits(*height_bits + 1);
  if (!width || !height) return std::nullopt;
  return Av1FrameSize{*width + 1, *height + 1, *reduced == 1};
}

}  // namespace

std::optional<Av1FrameSize> av1_frame_size(ByteSpan obus) {
  while (auto obu = next_obu(obus)) {
    if (obu->type == kObuSequenceHeader) return read_sequence_header(obu->payload);
    if (obu->type == kObuFrameHeader || obu->type == kObuFrame) return std::nullopt;
    obus = obu->rest;
  }
  return std::nullopt;
}

}  // namespace tosvik
