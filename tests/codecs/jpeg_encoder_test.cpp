/*
 * Tests the JPEG encoder's two paths, baseline and progressive. It covers how the subsampling text
 * is read, argument and buffer checks, each path's error text, the marker layout of the output and
 * byte equality with a plain TurboJPEG compress. Outside tools are run, when installed, to decode
 * the files and to report the mode and sampling. The last tests use TjCompressor directly:
 * parameter ranges are refused, and compressing needs the subsampling set first.
 */
#include "codecs/jpeg_encoder.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "codecs/encoder_test_pixels.hpp"
#include "codecs/turbojpeg_compress.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::photo_like_pixels;
using testing::run_command;
using testing::TempFile;
using testing::tool_available;

// Scans every byte pair, entropy data included. This is enough for the SOF markers, because JPEG
// follows any 0xFF in entropy-coded data with 0x00.
bool has_marker(const Bytes& jpeg, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
  }
  return false;
}

// Leading and trailing whitespace is trimmed; only the exact texts 4:4:4 and 4:2:2 change the
// mode, and any other text, the empty one included, gives 4:2:0.
TEST(JpegSubsampling, ExactTextsAfterTrimmingSelectTheirModesAndEverythingElseIs420) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"4:4:4", TJSAMP_444},   {" \t4:4:4 \n", TJSAMP_444}, {"4:2:2", TJSAMP_422},
      {"  4:2:2", TJSAMP_422}, {"4:2:0", TJSAMP_420},       {"", TJSAMP_420},
      {"4:1:1", TJSAMP_420},   {"4:4:4:4", TJSAMP_420},     {"444", TJSAMP_420},
      {"4: 4:4", TJSAMP_420},  {"4:4:4x", TJSAMP_420},
  };
  for (const auto& c : cases) EXPECT_EQ(jpeg_subsampling(c.text), c.expected) << '"' << c.text << '"';
}

TEST(JpegEncoder, RefusesBadDimensionsAndBuffers) {
  for (bool progressive : {false, true}) {
    const JpegOptions opts{progressive, "4:2:0"};
    // A zero width or height is refused before the buffer is looked at.
    EXPECT_EQ(encode_jpeg_from_slice({}, 0, 4, 80, opts).error().message, "画像サイズが不正です");
    EXPECT_EQ(encode_jpeg_from_slice({}, 4, 0, 80, opts).error().message, "画像サイズが不正です");
    // Sixteen bytes for 2 × 2 is four per pixel and gets its own message; 13 and 8 bytes fit no
    // accepted layout and give the length error.
    EXPECT_EQ(encode_jpeg(Bytes(2 * 2 * 4), 2, 2, 80, opts).error().message, "JPEG requires RGB pixels");
    EXPECT_EQ(encode_jpeg(Bytes(2 * 2 * 3 + 1), 2, 2, 80, opts).error().message, "画像バッファの長さが不正です");
    EXPECT_EQ(encode_jpeg(Bytes(2 * 2 * 2), 2, 2, 80, opts).error().message, "画像バッファの長さが不正です");
  }
}

TEST(JpegEncoder, QualityOutsideOneToHundredFailsWithEachPathsMessage) {
  const Bytes pixels = photo_like_pixels(8, 8, 3);
  // 255 shows that a quality passed as a uint8_t can still fall outside 1 to 100. Each path words
  // the refusal differently.
  for (int quality : {0, 101, 255}) {
    const auto q = static_cast<std::uint8_t>(quality);
    EXPECT_EQ(encode_jpeg_from_slice(pixels, 8, 8, q, {true, ""}).error().message, "JPEG: tj3Set quality failed");
    EXPECT_EQ(encode_jpeg_from_slice(pixels, 8, 8, q, {false, ""}).error().message,
              "turbojpeg encode: TurboJPEG error: tj3Set(): Parameter value out of range");
  }
  EXPECT_TRUE(encode_jpeg_from_slice(pixels, 8, 8, 1, {true, ""}));
  EXPECT_TRUE(encode_jpeg_from_slice(pixels, 8, 8, 100, {false, ""}));
}

TEST(JpegEncoder, LibraryFailuresCarryTheLibrarysTextOnTheBaselinePath) {
  // Wider than any JPEG may be.
  const Bytes pixels(70000 * 3, 128);
  // 70000 is beyond the 65500-pixel limit the library reports, so the baseline path must pass the
  // library's text, which names 65500, through after its own prefix.
  const auto baseline = encode_jpeg_from_slice(pixels, 70000, 1, 80, {false, ""});
  ASSERT_FALSE(baseline);
  EXPECT_EQ(baseline.error().message.rfind("turbojpeg encode: TurboJPEG error: ", 0), 0u) << baseline.error().message;
  EXPECT_NE(baseline.error().message.find("65500"), std::string::npos) << baseline.error().message;
  // The progressive path replaces the library's text with a fixed message.
  EXPECT_EQ(encode_jpeg_from_slice(pixels, 70000, 1, 80, {true, ""}).error().message,
            "JPEG: tj3Compress8 (progressive) failed");
}

TEST(JpegEncoder, OnePixelEncodesInBothModes) {
  const Bytes pixel{200, 10, 30};
  for (bool progressive : {false, true}) {
    const auto jpeg = encode_jpeg(pixel, 1, 1, 90, {progressive, "4:4:4"});
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    tjhandle handle = tjInitDecompress();
    // Reading the header back with TurboJPEG confirms that each mode wrote a valid 1 × 1 file.
    ASSERT_EQ(tjDecompressHeader3(handle, jpeg->data(), jpeg->size(), &width, &height, &subsamp, &colorspace), 0);
    tjDestroy(handle);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
  }
}

TEST(JpegEncoder, OutputIsSoiThenJfifAndProgressiveUsesSof2) {
  const Bytes pixels = photo_like_pixels(33, 17, 3);
  const auto baseline = encode_jpeg_from_slice(pixels, 33, 17, 85, {false, "4:2:0"});
  const auto progressive = encode_jpeg_from_slice(pixels, 33, 17, 85, {true, "4:2:0"});
  ASSERT_TRUE(baseline && progressive);
  for (const Bytes* jpeg : {&*baseline, &*progressive}) {
    ASSERT_GT(jpeg->size(), 11u);
    // FF D8 is SOI and FF E0 is APP0. After APP0's two-byte length, bytes 6 to 10 must read "JFIF"
    // followed by a zero.
    EXPECT_TRUE(std::equal(jpeg->begin(), jpeg->begin() + 4, Bytes{0xFF, 0xD8, 0xFF, 0xE0}.begin()));
    EXPECT_EQ(std::string(jpeg->begin() + 6, jpeg->begin() + 11), std::string("JFIF\0", 5));
  }
  // SOF0 (C0) marks a baseline frame and SOF2 (C2) a progressive one; each file must carry only
  // its own.
  EXPECT_TRUE(has_marker(*baseline, 0xC0));
  EXPECT_FALSE(has_marker(*baseline, 0xC2));
  EXPECT_TRUE(has_marker(*progressive, 0xC2));
  EXPECT_FALSE(has_marker(*progressive, 0xC0));
}

TEST(JpegEncoder, KeepsTheAccurateDctAndNoOtherParameters) {
  // What the library writes with only quality, subsampling and the accurate DCT.
  const Bytes pixels = photo_like_pixels(40, 24, 3);
  tjhandle handle = tjInitCompress();
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  // A pitch of 0 makes TurboJPEG use width × 3. The encoder's 4:2:2 output at quality 70 must
  // equal these bytes exactly.
  ASSERT_EQ(tjCompress2(handle, pixels.data(), 40, 0, 24, TJPF_RGB, &raw, &size, TJSAMP_422, 70, TJFLAG_ACCURATEDCT),
            0);
  const Bytes expected(raw, raw + size);
  tjFree(raw);
  tjDestroy(handle);
  EXPECT_EQ(*encode_jpeg_from_slice(pixels, 40, 24, 70, {false, "4:2:2"}), expected);
}

TEST(JpegEncoder, TakingOverAndBorrowingGiveTheSameFile) {
  const Bytes pixels = photo_like_pixels(20, 12, 3);
  for (bool progressive : {false, true}) {
    const JpegOptions options{progressive, "4:4:4"};
    // encode_jpeg, which takes the pixels, and encode_jpeg_from_slice, which borrows them, must
    // give identical bytes in both modes.
    EXPECT_EQ(*encode_jpeg(pixels, 20, 12, 60, options), *encode_jpeg_from_slice(pixels, 20, 12, 60, options));
  }
}

TEST(JpegEncoder, OutsideToolsDecodeTheFilesAndSeeModeAndSubsampling) {
  if (!tool_available("djpeg") || !tool_available("jpeginfo") || !tool_available("identify")) {
    GTEST_SKIP() << "djpeg, jpeginfo or identify is missing";
  }
  const Bytes pixels = photo_like_pixels(64, 48, 3);
  const struct {
    const char* subsampling;
    const char* factors;
  } modes[] = {{"4:4:4", "1x1,1x1,1x1"}, {"4:2:2", "2x1,1x1,1x1"}, {"4:2:0", "2x2,1x1,1x1"}, {"444", "2x2,1x1,1x1"}};
  for (bool progressive : {false, true}) {
    for (const auto& mode : modes) {
      const auto jpeg = encode_jpeg_from_slice(pixels, 64, 48, 75, {progressive, mode.subsampling});
      ASSERT_TRUE(jpeg);
      const TempFile file("out.jpg", *jpeg);
      const auto decoded = run_command("djpeg -pnm '" + file.path() + "'");
      EXPECT_EQ(decoded.status, 0);
      EXPECT_EQ(testing::pnm_size(decoded.output), "64 48");
      const auto info = run_command("jpeginfo -c '" + file.path() + "'");
      // jpeginfo marks a progressive file with " P " and a baseline one with " N ".
      EXPECT_NE(info.output.find(progressive ? " P " : " N "), std::string::npos) << info.output;
      EXPECT_NE(info.output.find("OK"), std::string::npos) << info.output;
      const auto factors = run_command("identify -format '%[jpeg:sampling-factor]' '" + file.path() + "'");
      EXPECT_EQ(factors.output, mode.factors) << mode.subsampling;
    }
  }
}

TEST(TurboJpegCompressor, RefusesValuesOutsideEachParametersRange) {
  auto compressor = TjCompressor::init();
  ASSERT_TRUE(compressor);
  // A failed set returns -1 and leaves the library's message in error_str.
  EXPECT_EQ(compressor->set(TjParam::quality, 0), -1);
  EXPECT_STREQ(compressor->error_str(), "tj3Set(): Parameter value out of range");
  EXPECT_EQ(compressor->set(TjParam::quality, 101), -1);
  EXPECT_EQ(compressor->set(TjParam::subsamp, -1), -1);
  EXPECT_EQ(compressor->set(TjParam::subsamp, TJ_NUMSAMP), -1);
  EXPECT_EQ(compressor->set(TjParam::progressive, 2), -1);
  EXPECT_EQ(compressor->set(TjParam::quality, 1), 0);
  EXPECT_EQ(compressor->set(TjParam::subsamp, TJSAMP_GRAY), 0);
  EXPECT_EQ(compressor->set(TjParam::progressive, 0), 0);
}

TEST(TurboJpegCompressor, CompressingNeedsTheSubsamplingSet) {
  auto compressor = TjCompressor::init();
  ASSERT_TRUE(compressor);
  const Bytes pixels(3, 0);
  unsigned char* jpeg = nullptr;
  std::size_t size = 0;
  // The call fails with the subsampling parameter unset; setting it makes the same call succeed.
  EXPECT_EQ(compressor->compress8(pixels.data(), 1, 0, 1, TJPF_RGB, &jpeg, &size), -1);
  EXPECT_STREQ(compressor->error_str(), "tj3Compress8(): TJPARAM_SUBSAMP must be specified");
  ASSERT_EQ(compressor->set(TjParam::subsamp, TJSAMP_444), 0);
  ASSERT_EQ(compressor->compress8(pixels.data(), 1, 0, 1, TJPF_RGB, &jpeg, &size), 0);
  // TjBuffer takes the buffer the library allocated. More than 100 bytes for one pixel shows that
  // the markers and tables were written.
  const TjBuffer owned(jpeg);
  EXPECT_GT(size, 100u);
}

}  // namespace
}  // namespace tosvik
