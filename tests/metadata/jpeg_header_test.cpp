/*
 * Checks read_jpeg_header, which reads a JPEG from a ByteStream marker by marker and returns the
 * bytes from SOI through the first scan header, or through an EOI, leaving the entropy-coded data
 * unread in the stream. Synthetic headers cover fill bytes, markers without a length, each error
 * message for malformed or truncated input, a stream's own I/O error and the size limit. A
 * libjpeg-turbo encode confirms the returned bytes alone are enough for tjDecompressHeader3.
 * GeneratedJpeg produces a header right at the size limit without holding it in memory.
 */
#include "metadata/jpeg_header.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>

#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;

// The payload is payload_size copies of fill; payload_size + 2 must fit in 16 bits, so 65533 is
// the largest, the size GeneratedJpeg uses.
Bytes segment(std::uint8_t marker, std::size_t payload_size, std::uint8_t fill = 0x11) {
  Bytes out = {0xFF, marker};
  append_u16be(out, static_cast<std::uint16_t>(payload_size + 2));
  out.insert(out.end(), payload_size, fill);
  return out;
}

const Bytes soi = {0xFF, 0xD8};
const Bytes eoi = {0xFF, 0xD9};
// Entropy data with a stuffed FF 00 and a closing EOI, appended after headers so the tests can
// tell whether the reader stopped exactly at the scan header.
const Bytes entropy_data = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};

Result<Bytes> header_of(const Bytes& data) {
  SpanByteStream stream(data);
  return read_jpeg_header(stream);
}

TEST(ReadJpegHeader, StopsRightAfterTheScanHeader) {
  const Bytes header = concat({soi, segment(0xE0, 14), segment(0xDB, 65), segment(0xC0, 15), segment(0xDA, 10)});
  const Bytes file = concat({header, entropy_data});
  SpanByteStream stream(file);
  auto read = read_jpeg_header(stream);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, header);
  Bytes rest(entropy_data.size());
  ASSERT_TRUE(read_exact(stream, rest));  // nothing past the header was consumed
  EXPECT_EQ(rest, entropy_data);
}

TEST(ReadJpegHeader, AcceptsFillBytesAndMarkersWithoutLength) {
  // Runs of FF before a marker are fill, and D0, 01 and D8 are read as two-byte markers without a
  // length.
  const Bytes header = concat({soi,
                               {0xFF, 0xFF, 0xFF},
                               segment(0xE1, 3),
                               {0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD8},
                               {0xFF, 0xFF},
                               segment(0xDA, 0)});
  auto read = header_of(concat({header, entropy_data}));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, header);
}

TEST(ReadJpegHeader, EndsAtEndOfImage) {
  const Bytes header = concat({soi, segment(0xFE, 4), eoi});
  auto read = header_of(concat({header, segment(0xDA, 4)}));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, header);
  // EOI straight after SOI is a complete header.
  EXPECT_EQ(*header_of(concat({soi, eoi})), concat({soi, eoi}));
}

TEST(ReadJpegHeader, RefusesMalformedHeaders) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  // Running out of input anywhere, even among fill bytes, gives the end-of-file message, while bad
  // content gets its own message; length 0 after a fill byte shows SOS is length-checked too.
  const Case cases[] = {
      {"not a JPEG", {0x89, 0x50, 0x4E, 0x47}, "JPEGヘッダーが不正です"},
      {"EOI first", {0xFF, 0xD9}, "JPEGヘッダーが不正です"},
      {"no marker prefix", concat({soi, {0x00, 0xE0}}), "JPEGマーカーが不正です"},
      {"length 1", concat({soi, {0xFF, 0xE0, 0x00, 0x01}}), "JPEGセグメント長が不正です"},
      {"length 0", concat({soi, {0xFF, 0xFF, 0xDA, 0x00, 0x00}}), "JPEGセグメント長が不正です"},
      {"empty stream", {}, "unexpected end of file"},
      {"one byte", {0xFF}, "unexpected end of file"},
      {"ends before SOS", concat({soi, segment(0xE0, 14)}), "unexpected end of file"},
      {"ends inside a segment", concat({soi, {0xFF, 0xDB, 0x00, 0x43, 0x00}}), "unexpected end of file"},
      {"ends inside the length", concat({soi, {0xFF, 0xC0, 0x00}}), "unexpected end of file"},
      {"ends inside fill bytes", concat({soi, {0xFF, 0xFF, 0xFF}}), "unexpected end of file"},
  };
  for (const Case& c : cases) {
    auto read = header_of(c.data);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.message) << c.name;
  }
}

TEST(ReadJpegHeader, PassesTheStreamsOwnErrorOn) {
  class BrokenAfterTwo final : public ByteStream {
   public:
    Result<std::size_t> read_some(MutableByteSpan buffer) override {
      if (served_ == 2) {
        return fail("Input/output error (os error 5)");
      }
      // Serves FF and then D8, one byte per call, and fails on the third call, so the error
      // arrives while reading the first marker after SOI.
      buffer[0] = served_++ == 0 ? 0xFF : 0xD8;
      return std::size_t{1};
    }

   private:
    int served_ = 0;
  };
  BrokenAfterTwo stream;
  auto read = read_jpeg_header(stream);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Input/output error (os error 5)");
}

// SOI, then `segments` full-length APP1 segments generated on the fly, then `tail`.
class GeneratedJpeg final : public ByteStream {
 public:
  GeneratedJpeg(std::uint64_t segments, Bytes tail) : tail_(std::move(tail)) {
    head_ = soi;
    // One 65537-byte unit (marker, length 65535, 65533 zero bytes) is stored and repeated segments
    // times by locate.
    unit_ = segment(0xE1, 65533, 0);
    size_ = head_.size() + segments * unit_.size() + tail_.size();
  }
  std::uint64_t size() const { return size_; }
  Result<std::size_t> read_some(MutableByteSpan buffer) override {
    std::size_t written = 0;
    // Copies across part boundaries until the buffer is full or the stream ends, so at the end it
    // returns 0.
    while (written < buffer.size() && pos_ < size_) {
      const auto [part, offset] = locate(pos_);
      const std::size_t count = std::min(buffer.size() - written, part->size() - offset);
      std::copy_n(part->begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin() + written);
      written += count;
      pos_ += count;
    }
    return written;
  }

 private:
  // Maps a stream position to its part and offset: the head first, the tail at the end, and any
  // position between falls in a unit at the offset past the head modulo the unit size.
  std::pair<const Bytes*, std::size_t> locate(std::uint64_t pos) const {
    if (pos < head_.size()) {
      return {&head_, pos};
    }
    const std::uint64_t tail_start = size_ - tail_.size();
    if (pos >= tail_start) {
      return {&tail_, pos - tail_start};
    }
    return {&unit_, (pos - head_.size()) % unit_.size()};
  }
  Bytes head_, unit_, tail_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

TEST(ReadJpegHeader, HeaderOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  const std::uint64_t full_segments = 8191;  // 2 + 8191 * 65,537 bytes leave 57,343 below the limit
  const Bytes sos = segment(0xDA, 0);
  // Per the count above the limit is 536,870,912 bytes, so last_payload is 57,343 - 4 - 4 =
  // 57,335: the room left minus the SOS segment and the last APP1's marker and length.
  const std::uint64_t last_payload = max_jpeg_header_size - 2 - full_segments * 65537 - sos.size() - 4;
  {
    GeneratedJpeg exact(full_segments, concat({segment(0xE1, last_payload), sos, entropy_data}));
    auto read = read_jpeg_header(exact);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), max_jpeg_header_size);
  }
  // One more payload byte puts the header a single byte over the limit, and the reader must refuse
  // it rather than return part of it.
  GeneratedJpeg over(full_segments, concat({segment(0xE1, last_payload + 1), sos}));
  auto read = read_jpeg_header(over);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "JPEGヘッダーが大きすぎます");
}

TEST(ReadJpegHeader, HeaderOfARealJpegIsEnoughForTheDecoderHeader) {
  // Baseline and progressive files are both checked, and in each the returned bytes must be a
  // strict prefix of the file.
  for (int flags : {0, TJFLAG_PROGRESSIVE}) {
    const Bytes jpeg = testing::encode_test_jpeg(64, 48, flags);
    ASSERT_FALSE(jpeg.empty());
    SpanByteStream inner(jpeg);
    BufferedByteStream buffered(inner, 8192);
    auto header = read_jpeg_header(buffered);
    ASSERT_TRUE(header) << header.error().message;
    ASSERT_LT(header->size(), jpeg.size());
    EXPECT_TRUE(std::equal(header->begin(), header->end(), jpeg.begin()));
    // It ends with the scan header: the last FF DA's segment reaches exactly to its end.
    const Bytes sos_marker = {0xFF, 0xDA};
    // The header's last FF DA must start a segment whose length reaches exactly to the header's
    // end.
    const auto sos_at = std::find_end(header->begin(), header->end(), sos_marker.begin(), sos_marker.end());
    ASSERT_NE(sos_at, header->end());
    const auto sos_offset = static_cast<std::size_t>(sos_at - header->begin());
    EXPECT_EQ(sos_offset + 2 + *load_u16be(*header, sos_offset + 2), header->size());

    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    // The decoder must read width, height and subsampling from the header bytes alone, with no
    // entropy data.
    EXPECT_EQ(tjDecompressHeader3(handle, header->data(), header->size(), &width, &height, &subsampling, &colorspace),
              0)
        << tjGetErrorStr2(handle);
    tjDestroy(handle);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(subsampling, TJSAMP_420);
  }
}

TEST(ReadJpegHeader, ReadsThroughABufferedStream) {
  const Bytes header = concat({soi, segment(0xE0, 14), segment(0xC0, 15), segment(0xDA, 10)});
  const Bytes file = concat({header, entropy_data});
  SpanByteStream inner(file);
  BufferedByteStream buffered(inner, 8192);
  // An 8192-byte buffering wrapper around the same data must yield the same header bytes.
  auto read = read_jpeg_header(buffered);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, header);
}

}  // namespace
}  // namespace tosvik
