/*
 * Tests the ICC profile builders and checks. These cover the built-in sRGB profile, profiles made
 * from CICP primaries and transfer codes, profiles made from eight chromaticities plus a tone
 * curve, the RGB-only validator and the Little CMS open and save layer. Built profiles are checked
 * with validate_rgb_icc and by reading their chromaticities and curve back through the test
 * helpers. Error cases compare whole messages, so the Little CMS texts below must match what the
 * code passes on. Saved profiles must carry a fixed creation date and an empty profile ID, so
 * building twice gives identical bytes.
 */
#include "color/icc_profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "color/lcms_handles.hpp"
#include "common/test_profiles.hpp"

namespace tosvik {
namespace {

using test::without_creation_time;

// Little CMS error texts that the code under test passes on unchanged inside its own messages.
const std::string kObjectCreation =
    "Could not create the object.\nThe reason is not known, but it's usually caused by wrong input parameters.";
const std::string kMissingData = "Requested data is empty or does not exist.";
const std::string kInvalidColor = "色情報が不正または未対応です。推測による色変換は行いません";

// White point x, y first, then red, green and blue x, y; the other tables in this file use the
// same order.
constexpr std::array<double, 8> kSrgbChromaticities{0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

void expect_chromaticities(const Bytes& profile, const std::array<double, 8>& expected) {
  const auto actual = test::profile_chromaticities(profile);
  // Each of the eight values is compared on its own with a 2e-4 tolerance, and its index is
  // reported on failure.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(actual[i], expected[i], 2e-4) << "value " << i;
}

TEST(SrgbIccProfile, IsTheBuiltInProfileSerialised) {
  auto profile = srgb_icc_profile();
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(without_creation_time(*profile), without_creation_time(test::srgb_profile_bytes()));
  EXPECT_TRUE(validate_rgb_icc(*profile));
  expect_chromaticities(*profile, kSrgbChromaticities);
}

TEST(IccFromCicp, SrgbPairIsExactlyTheBuiltInProfile) {
  auto from_cicp = icc_from_cicp(1, 13);
  auto builtin = srgb_icc_profile();
  ASSERT_TRUE(from_cicp && builtin);
  // Byte equality works only because saved profiles carry a fixed date and no ID, as the
  // SavedProfiles test checks.
  EXPECT_EQ(*from_cicp, *builtin);
}

// The H.273 curves that the transfer codes stand for, as decoding functions.
double bt709_eotf(double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }
double srgb_eotf(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Three primaries times six transfer codes give 18 profiles; each curve is sampled at five inputs
// against its decoding function within 2e-3.
TEST(IccFromCicp, EverySupportedPairBuildsItsPrimariesAndCurve) {
  const std::pair<std::uint16_t, std::array<double, 8>> primaries[] = {
      {1, kSrgbChromaticities},
      {9, {0.3127, 0.329, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
      {12, {0.3127, 0.329, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
  };
  // Codes 1 and 6 share the BT.709 curve, 4 and 5 are pure powers of 2.2 and 2.8, and 8 is linear.
  const std::pair<std::uint16_t, std::function<double(double)>> transfers[] = {
      {1, bt709_eotf},
      {4, [](double v) { return std::pow(v, 2.2); }},
      {5, [](double v) { return std::pow(v, 2.8); }},
      {6, bt709_eotf},
      {8, [](double v) { return v; }},
      {13, srgb_eotf},
  };
  for (const auto& [p, xy] : primaries) {
    for (const auto& [t, eotf] : transfers) {
      SCOPED_TRACE(::testing::Message() << "primaries " << p << " transfer " << t);
      auto profile = icc_from_cicp(p, t);
      ASSERT_TRUE(profile) << profile.error().message;
      EXPECT_TRUE(validate_rgb_icc(*profile));
      expect_chromaticities(*profile, xy);
      for (float v : {0.01f, 0.05f, 0.2f, 0.5f, 0.9f}) {
        EXPECT_NEAR(test::profile_curve_at(*profile, v), eotf(v), 2e-3) << "at " << v;
      }
    }
  }
}

// A refusal names only the first bad code, so a pair with both codes bad, such as 3/16, must
// report the primaries. The extremes 0 and 65535 are covered for both codes.
TEST(IccFromCicp, RefusesOtherCodes) {
  struct Case {
    std::uint16_t primaries, transfer;
    std::string message;
  };
  const Case cases[] = {
      {2, 13, "未対応の色域です: CICP primaries=2"},
      {0, 1, "未対応の色域です: CICP primaries=0"},
      {3, 16, "未対応の色域です: CICP primaries=3"},  // primaries are judged first
      {11, 13, "未対応の色域です: CICP primaries=11"},
      {22, 8, "未対応の色域です: CICP primaries=22"},
      {65535, 13, "未対応の色域です: CICP primaries=65535"},
      {1, 16, "HDRまたは未対応の伝達特性です: CICP transfer=16"},
      {9, 18, "HDRまたは未対応の伝達特性です: CICP transfer=18"},
      {1, 0, "HDRまたは未対応の伝達特性です: CICP transfer=0"},
      {1, 2, "HDRまたは未対応の伝達特性です: CICP transfer=2"},
      {12, 3, "HDRまたは未対応の伝達特性です: CICP transfer=3"},
      {1, 7, "HDRまたは未対応の伝達特性です: CICP transfer=7"},
      {9, 9, "HDRまたは未対応の伝達特性です: CICP transfer=9"},
      {9, 10, "HDRまたは未対応の伝達特性です: CICP transfer=10"},
      {12, 11, "HDRまたは未対応の伝達特性です: CICP transfer=11"},
      {12, 12, "HDRまたは未対応の伝達特性です: CICP transfer=12"},
      {1, 14, "HDRまたは未対応の伝達特性です: CICP transfer=14"},
      {12, 65535, "HDRまたは未対応の伝達特性です: CICP transfer=65535"},
  };
  for (const auto& c : cases) {
    auto profile = icc_from_cicp(c.primaries, c.transfer);
    ASSERT_FALSE(profile) << c.primaries << "/" << c.transfer;
    EXPECT_EQ(profile.error().message, c.message);
  }
}

struct CurveHolder {
  // A fresh gamma 2.2 curve per holder, owned by the handle, so each build only borrows a curve
  // the test still holds.
  ToneCurveHandle curve{cmsBuildGamma(nullptr, 2.2)};
};

TEST(BuildRgbIccProfile, BuildsFromChromaticitiesAndCurve) {
  CurveHolder h;
  auto profile = build_rgb_icc_profile(kSrgbChromaticities, h.curve.get());
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_TRUE(validate_rgb_icc(*profile));
  expect_chromaticities(*profile, kSrgbChromaticities);
  EXPECT_NEAR(test::profile_curve_at(*profile, 0.5f), std::pow(0.5, 2.2), 1e-3);
  // The curve stays the caller's and is still usable.
  EXPECT_NEAR(cmsEvalToneCurveFloat(h.curve.get(), 0.5f), std::pow(0.5, 2.2), 1e-3);
}

// Each of the four points, white and then the three primaries, is replaced in turn by every case
// while the other seven values stay sRGB. The limit on x + y lies between the two near-1 cases:
// 0.6 + 0.400005 passes, 0.6 + 0.4001 fails.
TEST(BuildRgbIccProfile, ChecksEachPointsBounds) {
  struct Case {
    double x, y;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.6, 0.400005, true},  // x + y = 1.000005, inside the tolerance
      {0.0, 0.5, true},       // x = 0 is allowed
      {0.6, 0.4001, false},   // x + y = 1.0001
      {0.3, 0.0, false},      // y must be above 0
      {-0.01, 0.3, false},   {nan, 0.3, false}, {0.3, nan, false}, {inf, 0.3, false},
  };
  for (std::size_t point = 0; point < 4; ++point) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "point " << point << " x " << c.x << " y " << c.y);
      auto values = kSrgbChromaticities;
      values[2 * point] = c.x;
      values[2 * point + 1] = c.y;
      CurveHolder h;
      auto profile = build_rgb_icc_profile(values, h.curve.get());
      EXPECT_EQ(profile.has_value(), c.accepted);
      if (!profile) {
        // Every bound failure shares one message, whichever point or test failed.
        EXPECT_EQ(profile.error().message, kInvalidColor);
      }
    }
  }
}

TEST(BuildRgbIccProfile, NeedsExactlyEightValues) {
  CurveHolder h;
  // Seven and nine values are refused as well as none, with a message distinct from the bounds
  // message.
  for (std::size_t count : {0u, 7u, 9u}) {
    std::vector<double> values(count, 0.3);
    auto profile = build_rgb_icc_profile(values, h.curve.get());
    ASSERT_FALSE(profile) << count;
    EXPECT_EQ(profile.error().message, "色度情報が不正です");
  }
}

TEST(BuildRgbIccProfile, MissingCurveIsACreationFailure) {
  // A null curve yields the same object-creation text as other Little CMS failures, not a message
  // of its own.
  auto profile = build_rgb_icc_profile(kSrgbChromaticities, nullptr);
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message, kObjectCreation);
}

// Header bytes 24..35: 2000-01-01 00:00:00.
const Bytes kFixedCreationDate{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
// The profile ID occupies header bytes 84 to 99; all zero means no ID is set.
const Bytes kNoProfileId(16, 0);

Bytes header_field(const Bytes& profile, std::size_t offset, std::size_t length) {
  // A buffer too short for the field gives an empty result, so the comparison fails instead of
  // reading past the end.
  if (profile.size() < offset + length) return {};
  return Bytes(profile.begin() + offset, profile.begin() + offset + length);
}

struct BuiltProfile {
  std::string builder;
  Bytes bytes;
};

// One profile from every way this program builds one.
std::vector<BuiltProfile> built_profiles() {
  CurveHolder gamma;
  const std::pair<std::string, Result<Bytes>> results[] = {
      {"sRGB", srgb_icc_profile()},
      {"CICP 9/13", icc_from_cicp(9, 13)},
      {"CICP 1/1", icc_from_cicp(1, 1)},
      {"chromaticities and gamma", build_rgb_icc_profile(kSrgbChromaticities, gamma.curve.get())},
  };
  std::vector<BuiltProfile> built;
  // A failed builder becomes an empty buffer, so the validity check below fails for it instead of
  // the whole list being lost.
  for (const auto& [builder, result] : results) built.push_back({builder, result.value_or(Bytes{})});
  return built;
}

TEST(SavedProfiles, CarryAFixedDateAndNoIdSoEveryRunGivesTheSameBytes) {
  const std::vector<BuiltProfile> first = built_profiles();
  // Little CMS would stamp the time to the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::vector<BuiltProfile> second = built_profiles();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i].builder);
    EXPECT_TRUE(validate_rgb_icc(first[i].bytes));
    EXPECT_EQ(header_field(first[i].bytes, 24, 12), kFixedCreationDate);
    EXPECT_EQ(header_field(first[i].bytes, 84, 16), kNoProfileId);
    // Equal bytes across runs follow from the two header fields above; any timestamp or ID would
    // differ.
    EXPECT_EQ(first[i].bytes, second[i].bytes);
  }
}

TEST(ValidateRgbIcc, AcceptsRgbProfiles) {
  EXPECT_TRUE(validate_rgb_icc(test::adobe_rgb_profile()));
  EXPECT_TRUE(validate_rgb_icc(test::display_p3_profile()));
  const std::filesystem::path installed = "/usr/share/color/icc/sRGB.icc";
  // The system profile is optional; when it is absent only the bundled profiles are checked.
  if (std::filesystem::exists(installed)) {
    std::ifstream in(installed, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(validate_rgb_icc(bytes));
  }
}

TEST(ValidateRgbIcc, RefusesWhatIsNotAnRgbProfile) {
  const Bytes adobe = test::adobe_rgb_profile();
  // An ICC header is 128 bytes, so 100 bytes stop inside it and opening fails.
  const Bytes header_cut_short(adobe.begin(), adobe.begin() + 100);
  Bytes noise(500);
  // A fixed arithmetic pattern keeps the noise case the same on every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 73 + 11);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "ICCプロファイルを開けません: " + kMissingData},
      {"noise", noise, "ICCプロファイルを開けません: " + kObjectCreation},
      {"header cut short", header_cut_short, "ICCプロファイルを開けません: " + kObjectCreation},
      {"cmyk", test::cmyk_profile(), "RGB以外のICCプロファイルは変換対象外です"},
      {"gray", test::gray_profile(), "RGB以外のICCプロファイルは変換対象外です"},
      {"lab", test::lab_profile(), "RGB以外のICCプロファイルは変換対象外です"},
  };
  // Open failures are the Little CMS text with a prefix, while profiles that open but are not RGB
  // get one message whatever their colour space.
  for (const auto& c : cases) {
    auto status = validate_rgb_icc(c.bytes);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
  }
}

TEST(LcmsLayer, OpensAndSavesProfiles) {
  auto empty = open_profile_from_memory({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kMissingData);
  const Bytes junk{1, 2, 3, 4};
  auto unreadable = open_profile_from_memory(junk);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, kObjectCreation);

  const Bytes original = test::adobe_rgb_profile();
  auto opened = open_profile_from_memory(original);
  ASSERT_TRUE(opened);
  auto saved = save_profile_to_memory(opened->get());
  ASSERT_TRUE(saved);
  // A round trip leaves everything but the creation time unchanged.
  EXPECT_EQ(without_creation_time(*saved), without_creation_time(original));
}

TEST(LcmsLayer, SavingDropsAProfileIdThatTheFixedDateWouldContradict) {
  auto opened = open_profile_from_memory(test::adobe_rgb_profile());
  ASSERT_TRUE(opened);
  // The profile gets an MD5 ID first, so the test shows that saving clears it.
  ASSERT_TRUE(cmsMD5computeID(opened->get()));
  auto saved = save_profile_to_memory(opened->get());
  ASSERT_TRUE(saved);
  EXPECT_EQ(header_field(*saved, 24, 12), kFixedCreationDate);
  EXPECT_EQ(header_field(*saved, 84, 16), kNoProfileId);
  EXPECT_TRUE(validate_rgb_icc(*saved));
}

}  // namespace
}  // namespace tosvik
