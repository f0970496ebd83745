#include "metadata/jpeg_scans.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;

const Bytes soi = {0xFF, 0xD8};
const Bytes eoi = {0xFF, 0xD9};
const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

TEST(CountJpegScans, CountsTheScansAnEncoderWrote) {
  const Bytes baseline = testing::encode_test_jpeg(40, 24);
  const Bytes progressive = testing::encode_test_jpeg(40, 24, TJFLAG_PROGRESSIVE);
  struct Case {
    const char* what;
    Bytes jpeg;
    std::size_t scans;
  } cases[] = {
      {"baseline", baseline, 1},
      // libjpeg's progression for three components.
      {"progressive", progressive, 10},
      {"progressive with repeated scans", testing::with_extra_scans(progressive, 990), 1000},
      {"baseline with repeated scans", testing::with_extra_scans(baseline, 4), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(count_jpeg_scans(c.jpeg), c.scans) << c.what;
}

TEST(CountJpegScans, FindsMarkersAsTheDecoderDoes) {
  const Bytes app1_holding_sos = {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xDA, 0x00, 0x02};
  // Stuffed FF 00, a restart marker and fill bytes belong to the scan's data.
  const Bytes entropy_data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0xFF, 0x00, 0x78};
  struct Case {
    const char* what;
    Bytes jpeg;
    std::size_t scans;
  } cases[] = {
      {"scans with data between them", concat({soi, sos, entropy_data, sos, entropy_data, eoi}), 2},
      {"fill bytes before a marker", concat({soi, sos, entropy_data, {0xFF, 0xFF}, sos, eoi}), 2},
      {"an SOS inside another segment's payload", concat({soi, app1_holding_sos, sos, eoi}), 1},
      {"scans after EOI", concat({soi, sos, eoi, sos, sos}), 1},
      {"no EOI", concat({soi, sos, entropy_data, sos}), 2},
      {"a length past the end", concat({soi, sos, {0xFF, 0xDA, 0x7F, 0xFF, 0x01}}), 1},
      // A length below two covers only the length field, which the decoder steps over.
      {"a comment of length 1 between scans", concat({soi, sos, {0xFF, 0xFE, 0x00, 0x01}, sos, sos}), 3},
      {"an APP1 of length 0 between scans", concat({soi, sos, {0xFF, 0xE1, 0x00, 0x00}, sos, sos}), 3},
      {"a scan header of length 1", concat({soi, sos, {0xFF, 0xDA, 0x00, 0x01}, sos}), 3},
      // Where a restart is due, the decoder passes a marker below C0 over as stray bytes.
      {"a marker below C0 with a length over later scans", concat({soi, sos, {0xFF, 0x05, 0x00, 0x14}, sos, sos, eoi}),
       3},
      {"a marker cut after its prefix", concat({soi, sos, {0xFF}}), 1},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_jpeg_scans(c.jpeg), c.scans) << c.what;
}

}  // namespace
}  // namespace tosvik
