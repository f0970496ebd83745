/*
 * Tests `read_exact` and the span, buffered and limited streams against two streams defined here:
 * one that hands out its data in fixed-size steps and counts its reads, and one whose every read
 * fails. They check that short reads are joined and that an early end or an inner error is
 * reported. They also check that buffering serves bytes in order from few inner reads, and that a
 * limit leaves the rest in the inner stream.
 */
#include "support/byte_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tosvik {
namespace {

// Hands out its bytes in reads of at most `step` bytes and counts the calls.
class SteppingStream final : public ByteStream {
 public:
  SteppingStream(Bytes data, std::size_t step) : data_(std::move(data)), step_(step) {}
  Result<std::size_t> read_some(MutableByteSpan buffer) override {
    ++calls;
    // With 5 bytes and a step of 2, the reads give 2, 2, 1 and then 0, which marks the end.
    const std::size_t count = std::min({buffer.size(), step_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), count, buffer.begin());
    pos_ += count;
    return count;
  }
  int calls = 0;

 private:
  Bytes data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

class FailingStream final : public ByteStream {
 public:
  Result<std::size_t> read_some(MutableByteSpan) override { return fail("disk gone"); }
};

TEST(ReadExact, FillsAcrossShortReadsAndReportsAnEarlyEnd) {
  SteppingStream stream({1, 2, 3, 4, 5}, 2);
  Bytes buffer(4);
  // The 4 bytes arrive in two reads of 2.
  ASSERT_TRUE(read_exact(stream, buffer));
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
  // Only byte 5 is left, then a read of 0, so the request for 4 fails.
  auto rest = read_exact(stream, buffer);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message, "unexpected end of file");
  FailingStream failing;
  EXPECT_EQ(read_exact(failing, buffer).error().message, "disk gone");
  // An empty request succeeds even on a stream that always fails.
  EXPECT_TRUE(read_exact(failing, MutableByteSpan()));
}

TEST(SpanByteStream, ReadsInOrderThenEnds) {
  const Bytes data = {9, 8, 7};
  SpanByteStream stream(data);
  Bytes buffer(2);
  EXPECT_EQ(*stream.read_some(buffer), 2u);
  EXPECT_EQ(buffer, (Bytes{9, 8}));
  EXPECT_EQ(*stream.read_some(buffer), 1u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(*stream.read_some(buffer), 0u);
}

TEST(BufferedByteStream, ServesSmallReadsFromFewInnerReads) {
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i);
  }
  SteppingStream inner(data, 1000);
  BufferedByteStream buffered(inner, 32);
  Bytes out(100);
  for (auto& byte : out) {
    ASSERT_TRUE(read_exact(buffered, MutableByteSpan(&byte, 1)));
  }
  EXPECT_EQ(out, data);
  // A 32-byte buffer over 100 bytes takes inner reads of 32, 32, 32 and 4.
  EXPECT_EQ(inner.calls, 4);
  EXPECT_EQ(*buffered.read_some(out), 0u);
}

TEST(BufferedByteStream, LargeReadsAfterBufferedBytesStayInOrder) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  SteppingStream inner(data, 3);
  BufferedByteStream buffered(inner, 4);
  Bytes first(1);
  // The first read takes 1, 2, 3 from the inner stream and keeps 2 and 3 buffered, which must come
  // before 4.
  ASSERT_TRUE(read_exact(buffered, first));
  Bytes rest(9);
  ASSERT_TRUE(read_exact(buffered, rest));
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(rest, (Bytes{2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(BufferedByteStream, PassesInnerErrorsOn) {
  FailingStream inner;
  BufferedByteStream buffered(inner, 8);
  Bytes one(1);
  EXPECT_EQ(buffered.read_some(one).error().message, "disk gone");
}

TEST(LimitedByteStream, EndsAtTheLimit) {
  const Bytes data = {1, 2, 3, 4, 5};
  SpanByteStream inner(data);
  LimitedByteStream limited(inner, 3);
  Bytes buffer(5);
  EXPECT_EQ(*limited.read_some(buffer), 3u);
  EXPECT_EQ(*limited.read_some(buffer), 0u);
  // The limited stream stopped after 3 bytes, so 4 and 5 are still there.
  EXPECT_EQ(*inner.read_some(buffer), 2u);  // the rest stays unread in the inner stream
}

}  // namespace
}  // namespace tosvik
