/*
 * Builds AV1 sequence header OBUs bit by bit and checks that av1_frame_size takes the maximum
 * frame size, and whether frames always have it, from the first sequence header. It must give
 * nothing when a frame or frame header comes before that header, or when the data is cut short or
 * malformed.
 */
#include "codecs/av1_sequence_header.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tosvik {
namespace {

// Bits written from the most significant one, the last byte padded with zeros.
class BitWriter {
 public:
  BitWriter& put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  // The variable-length code of `value`: as many zeros as its length less one, then value + 1.
  BitWriter& put_uvlc(std::uint64_t value) {
    // length is the bit count of value + 1, less one. For 5, value + 1 is 110 in binary, so length
    // is 2 and the code is 00110.
    unsigned length = 0;
    while ((value + 1) >> (length + 1)) ++length;
    return put(0, length).put(value + 1, length + 1);
  }
  Bytes bytes() const {
    // Rounds up so a trailing partial byte is kept, with its unused low bits left zero.
    Bytes out((bits_.size() + 7) / 8);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

Bytes reduced_header(std::uint32_t width, std::uint32_t height) {
  BitWriter bits;
  bits.put(0, 3).put(1, 1).put(1, 1).put(12, 5);  // profile, still picture, reduced, level
  // The frame width and height bit counts less one are 15 each, so the sizes take 16 bits.
  bits.put(15, 4).put(15, 4).put(width - 1, 16).put(height - 1, 16);
  return bits.bytes();
}

// A header that is not reduced, with timing and decoder model information and two operating
// points, the second of a level that carries a tier.
Bytes full_header(std::uint32_t width, std::uint32_t height) {
  BitWriter bits;
  bits.put(0, 3).put(1, 1).put(0, 1);
  bits.put(1, 1).put(1001, 32).put(60000, 32).put(1, 1).put_uvlc(5);  // timing information
  bits.put(1, 1).put(4, 5).put(1000, 32).put(3, 5).put(3, 5);         // decoder model, 5-bit delays
  bits.put(1, 1).put(1, 5);                                           // display delays, two points
  bits.put(0x101, 12).put(4, 5).put(1, 1).put(3, 5).put(2, 5).put(0, 1).put(1, 1).put(9, 4);
  bits.put(0x103, 12).put(9, 5).put(1, 1).put(0, 1).put(0, 1);
  // Here the bit counts less one are 11 and 10, so 4000 - 1 fits in 12 bits and 1800 - 1 fits in
  // 11.
  bits.put(11, 4).put(10, 4).put(width - 1, 12).put(height - 1, 11);
  return bits.bytes();
}

Bytes obu(unsigned type, const Bytes& payload, bool extension = false, bool size_field = true) {
  // OBU header: the type sits in bits 3 to 6, 0x04 marks an extension byte and 0x02 marks a size
  // field.
  Bytes out{static_cast<std::uint8_t>(type << 3 | (extension ? 0x04 : 0) | (size_field ? 0x02 : 0))};
  if (extension) out.push_back(0x08);
  if (size_field) {
    // Writes the size as LEB128, seven bits per byte, with the high bit marking that more bytes
    // follow: 200 becomes 0xC8, 0x01.
    for (std::size_t size = payload.size();; size >>= 7) {
      out.push_back(static_cast<std::uint8_t>((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
      if (size <= 0x7F) break;
    }
  }
  append_bytes(out, payload);
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append_bytes(out, part);
  return out;
}

TEST(Av1FrameSize, TheFirstSequenceHeaderGivesTheSize) {
  const Bytes delimiter = obu(2, {});
  const Bytes frame = obu(6, Bytes(40, 0x11));
  const Bytes reduced = reduced_header(2000, 1500);
  // 0x0A is a type-1 header with a size field. In one case its size byte 0x20 claims 32 bytes
  // where only one follows; in another, nine 0xFF bytes never clear the continuation bit.
  struct Case {
    const char* name;
    Bytes obus;
    std::optional<Av1FrameSize> size;
  } cases[] = {
      {"a still picture", joined({delimiter, obu(1, reduced), frame}), Av1FrameSize{2000, 1500, true}},
      {"a header that is not reduced", joined({obu(1, full_header(4000, 1800)), frame}),
       Av1FrameSize{4000, 1800, false}},
      {"an extension byte", joined({obu(2, {}, true), obu(1, reduced, true)}), Av1FrameSize{2000, 1500, true}},
      {"a last OBU without a size field", joined({delimiter, obu(1, reduced, false, false)}),
       Av1FrameSize{2000, 1500, true}},
      {"a second header", joined({obu(1, reduced), obu(1, reduced_header(10, 10))}), Av1FrameSize{2000, 1500, true}},
      {"a frame first", joined({delimiter, frame, obu(1, reduced)}), std::nullopt},
      {"a frame header first", joined({obu(3, Bytes(4, 0)), obu(1, reduced)}), std::nullopt},
      {"a header cut short", obu(1, Bytes(reduced.begin(), reduced.end() - 2)), std::nullopt},
      {"a full header cut short", obu(1, Bytes(4, 0x40)), std::nullopt},
      {"an OBU longer than the data", Bytes{0x0A, 0x20, 0x00}, std::nullopt},
      {"a size field that never ends", Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
      {"no OBU", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = av1_frame_size(c.obus);
    // ASSERT stops the whole test at the first case whose presence differs, and SCOPED_TRACE names
    // that case.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->max_width, c.size->max_width);
    EXPECT_EQ(size->max_height, c.size->max_height);
    EXPECT_EQ(size->frames_have_max_size, c.size->frames_have_max_size);
  }
}

}  // namespace
}  // namespace tosvik
