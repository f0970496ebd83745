/*
 * Checks how single files are sorted into ProfileClass values, and how a list of paths becomes a
 * report of CMYK, untagged-RGB and invalid files. Fixture bytes from shared helpers are edited
 * here to reach rarer cases: an Adobe transform byte zeroed, ICC chunks with a gap, a JPEG cut
 * before its scan, and a header claiming huge dimensions. After every classification the budget in
 * use must be back at zero, so each path, failing ones included, has to return its reservation.
 */
#include "pipeline/color_profile_scan.hpp"

#include <gtest/gtest.h>

#include "common/color_files.hpp"
#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/jpeg_sampling.hpp"
#include "common/test_profiles.hpp"
#include "common/untrusted_files.hpp"
#include "pipeline/process_state.hpp"

namespace tosvik {
namespace {

// The Adobe APP14 transform byte turned to 0, which makes a YCCK JPEG a plain CMYK one.
Bytes ycck_to_cmyk(Bytes jpeg) {
  // The bound keeps every byte read inside the buffer, up to the transform byte at i + 15;
  // std::equal matches the five letters without the literal's NUL, and a JPEG with no Adobe
  // segment comes back unchanged.
  for (std::size_t i = 0; i + 16 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xEE && std::equal(jpeg.begin() + i + 4, jpeg.begin() + i + 9, "Adobe")) {
      // The transform byte lies 11 bytes past the start of the five-letter identifier; only the
      // first matching segment is changed.
      jpeg[i + 4 + 11] = 0;
      break;
    }
  }
  return jpeg;
}

// One APP2 ICC chunk `sequence` of `count`, carrying `payload`.
Bytes icc_chunk_segment(std::uint8_t sequence, std::uint8_t count, const Bytes& payload) {
  static constexpr char kId[] = "ICC_PROFILE";
  // sizeof kId counts the terminating NUL, so the identifier is written with it; the length field
  // counts its own two bytes, giving 2 + 12 + 2 + payload, e.g. 116 for a 100-byte payload, stored
  // high byte first.
  const std::size_t length = 2 + sizeof kId + 2 + payload.size();
  Bytes out{0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), kId, kId + sizeof kId);
  out.push_back(sequence);
  out.push_back(count);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes with_segments_after_soi(Bytes jpeg, const Bytes& segments) {
  // The segments go right after the two-byte SOI marker, ahead of every segment the JPEG already
  // had, so the JPEG must hold at least those two bytes.
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// The JPEG up to, not including, its start-of-scan marker.
Bytes cut_before_sos(Bytes jpeg) {
  // The search starts past SOI; a JPEG without a start-of-scan marker is returned whole.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      jpeg.resize(i);
      break;
    }
  }
  return jpeg;
}

struct ClassCase {
  const char* name;
  Bytes data;
  ProfileClass expected;
};

std::vector<ClassCase> class_cases() {
  const Bytes srgb = test::srgb_profile_bytes();
  const Bytes gray = test::gray_profile();
  // The first half of the sRGB profile is the payload of chunks 1 and 3 of 3, so chunk 2 is
  // missing when the profile is put back together.
  const Bytes profile_half(srgb.begin(), srgb.begin() + static_cast<std::ptrdiff_t>(srgb.size() / 2));
  // Each name's extension reaches the classifier with the file, yet cmyk_named.png gives TIFF
  // bytes a PNG name and still expects cmyk. A gray profile, a lone gAMA chunk, a cut JPEG and
  // three loose bytes are all invalid, while an empty eXIf chunk leaves a PNG untagged.
  return {
      {"ycck.jpg", testing::encode_jpeg(16, 16, testing::JpegKind::cmyk), ProfileClass::cmyk},
      {"cmyk.jpg", ycck_to_cmyk(testing::encode_jpeg(16, 16, testing::JpegKind::cmyk)), ProfileClass::cmyk},
      {"srgb.jpg", test::jpeg_file(&srgb), ProfileClass::rgb},
      {"plain.JPEG", test::jpeg_file(), ProfileClass::untagged},
      {"gray_icc.jpg", test::jpeg_file(&gray), ProfileClass::invalid},
      {"cut.jpg", cut_before_sos(test::jpeg_file()), ProfileClass::invalid},
      {"chunks_1_3.jpg",
       with_segments_after_soi(test::jpeg_file(), testing::concat({icc_chunk_segment(1, 3, profile_half),
                                                                   icc_chunk_segment(3, 3, profile_half)})),
       ProfileClass::invalid},
      {"cmyk.tif", test::tiff_file(nullptr, false, 5), ProfileClass::cmyk},
      {"cmyk_named.png", test::tiff_file(nullptr, false, 5), ProfileClass::cmyk},
      {"rgb.tif", test::tiff_file(nullptr), ProfileClass::untagged},
      {"gray_iccp.png", test::png_file({{"iCCP", test::iccp_payload(gray)}}), ProfileClass::invalid},
      {"gama.png", test::png_file({{"gAMA", {0, 0, 0xB1, 0x8F}}}), ProfileClass::invalid},
      {"srgb.png", test::png_file({{"sRGB", {0}}}), ProfileClass::rgb},
      {"bare.png", test::png_file({}), ProfileClass::untagged},
      {"empty_exif.png", test::png_file({{"eXIf", {}}}), ProfileClass::untagged},
      {"bare.webp", testing::encode_webp(8, 8, false), ProfileClass::rgb},
      {"unspecified.avif", test::avif_file(2, 2), ProfileClass::untagged},
      {"garbage.png", Bytes{1, 2, 3}, ProfileClass::invalid},
  };
}

// A local budget is used, so the check after each case sees only that file's reservation; a
// missing path is also invalid and leaves nothing reserved.
TEST(ColorProfileScan, ClassifiesEachKindOfFileAndReleasesItsReservation) {
  MemoryBudget budget;
  for (const ClassCase& c : class_cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = testing::write_temp_file(std::string("class_") + c.name, c.data);
    EXPECT_EQ(classify_color_file(budget, path), c.expected);
    EXPECT_EQ(budget.in_use(), 0u);
  }
  EXPECT_EQ(classify_color_file(budget, testing::temp_dir() + "/missing.jpg"), ProfileClass::invalid);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ColorProfileScan, JpegOfUnusualSamplingIsReadLikeAnyOther) {
  MemoryBudget budget;
  for (const testing::JpegSampling& sampling : testing::unusual_samplings()) {
    SCOPED_TRACE(sampling.name);
    const std::string path =
        testing::write_sampled_jpeg(std::string("scan_") + sampling.name, sampling.factors, 24, 16);
    EXPECT_EQ(classify_color_file(budget, path), ProfileClass::untagged);
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// The sRGB-tagged PNG appears in none of the three lists, because the report has no list for
// tagged RGB; repeated paths stay repeated, each in its input position.
TEST(ColorProfileScan, ReportListsPathsInInputOrderWithRepeats) {
  const std::string cmyk =
      testing::write_temp_file("list_cmyk.jpg", testing::encode_jpeg(8, 8, testing::JpegKind::cmyk));
  const std::string bare = testing::write_temp_file("list_bare.png", test::png_file({}));
  const std::string tagged = testing::write_temp_file("list_tagged.png", test::png_file({{"sRGB", {0}}}));
  const std::string missing = testing::temp_dir() + "/list_missing.tif";
  const std::string other_bare = testing::write_temp_file("list_bare.tif", test::tiff_file(nullptr));
  auto report = classify_color_profiles({bare, cmyk, tagged, missing, other_bare, bare, cmyk});
  EXPECT_EQ(report.cmyk_files, (std::vector<std::string>{cmyk, cmyk}));
  EXPECT_EQ(report.untagged_rgb_files, (std::vector<std::string>{bare, other_bare, bare}));
  EXPECT_EQ(report.invalid_profile_files, (std::vector<std::string>{missing}));
  EXPECT_EQ(process_memory_budget().in_use(), 0u);
}

TEST(ColorProfileScan, WhatIsNotARegularFileIsInvalidAtOnce) {
  testing::HangGuard guard;
  const std::string bare = testing::write_temp_file("scan_bare.png", test::png_file({}));
  std::vector<std::string> files, refused;
  for (const auto& input : testing::non_regular_inputs("scan")) {
    files.push_back(input.path);
    refused.push_back(input.path);
  }
  // The path holding a NUL byte goes in just before the regular file, so the expected invalid list
  // keeps input order after the non-regular inputs.
  refused.push_back(testing::with_nul(bare, "/x.png"));
  files.push_back(refused.back());
  files.push_back(bare);
  auto report = classify_color_profiles(files);
  EXPECT_EQ(report.invalid_profile_files, refused);
  EXPECT_EQ(report.untagged_rgb_files, std::vector<std::string>{bare});
  EXPECT_EQ(process_memory_budget().in_use(), 0u);
}

TEST(ColorProfileScan, EmptyListGivesEmptyLists) {
  auto report = classify_color_profiles({});
  EXPECT_TRUE(report.cmyk_files.empty());
  EXPECT_TRUE(report.untagged_rgb_files.empty());
  EXPECT_TRUE(report.invalid_profile_files.empty());
}

TEST(ColorProfileScan, RefusedReservationMakesTheFileInvalid) {
  MemoryBudget budget;
  // A header claiming 60000 x 60000 pixels needs far more than the safety cap.
  Bytes jpeg = test::jpeg_file();
  // Both dimension fields of the SOF0 segment, at i + 5 to i + 8, are overwritten; the loop bound
  // keeps the last of them inside the buffer.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0xEA;
      jpeg[i + 6] = 0x60;
      jpeg[i + 7] = 0xEA;
      jpeg[i + 8] = 0x60;
      break;
    }
  }
  const std::string path = testing::write_temp_file("huge_header.jpg", jpeg);
  // The reservation those dimensions call for is refused, which makes the file invalid and leaves
  // the budget at zero.
  EXPECT_EQ(classify_color_file(budget, path), ProfileClass::invalid);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace tosvik
