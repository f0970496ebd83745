/*
 * Checks two probes on raw colour data. has_wide_gamut_name must find a few wide-gamut profile
 * names as exact, case-sensitive byte runs anywhere in a buffer. read_png_fixed_point must turn
 * four-byte big-endian integers into values divided by 100000. The name cases run on plain text,
 * on a built profile and on an installed profile when the system has one.
 */
#include "color/color_probes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/test_profiles.hpp"

namespace tosvik {
namespace {

// Copies the characters as bytes with no terminator, so the probe sees exactly the text's length.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(HasWideGamutName, FindsTheNamesAnywhereExactly) {
  struct Case {
    std::string text;
    bool wide;
  };
  const Case cases[] = {
      {"desc....Adobe RGB (1998)", true},
      {"xxAdobeRGBxx", true},
      {"....ROMM RGB....", true},
      {"ProPhoto RGB", true},
      {"Wide Gamut RGB", true},
      {"WideGamutRGB", true},
      {"adobe rgb (1998)", false},
      {"ADOBE RGB", false},
      {"prophoto", false},
      {"sRGB IEC61966-2.1", false},
      {"AdobeRG", false},  // under 8 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(has_wide_gamut_name(text_bytes(c.text)), c.wide) << c.text;
  EXPECT_FALSE(has_wide_gamut_name({}));
  // A text of exactly eight bytes is searched.
  EXPECT_TRUE(has_wide_gamut_name(text_bytes("AdobeRGB")));
  // Built with an explicit length of 12 so the embedded zero bytes stay in the buffer; the name
  // must still be found between them.
  EXPECT_TRUE(has_wide_gamut_name(text_bytes(std::string("\0\0\0ProPhoto\0", 12))));
}

TEST(HasWideGamutName, ReadsAProfileDescription) {
  const Bytes adobe = test::adobe_rgb_profile();
  cmsHPROFILE opened = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
  ASSERT_NE(opened, nullptr);
  // The description tag of a real profile is replaced, so the name in that tag is what the probe
  // must find.
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Adobe RGB (1998)");
  // Version 2 profiles store the description as plain ASCII, as Adobe RGB profiles do.
  cmsSetProfileVersion(opened, 2.1);
  cmsWriteTag(opened, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  EXPECT_TRUE(has_wide_gamut_name(test::save_and_close(opened)));
  EXPECT_FALSE(has_wide_gamut_name(test::display_p3_profile()));
  std::ifstream installed("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", std::ios::binary);
  // Runs only where the system ships this profile; otherwise the check is skipped without failing.
  if (installed) {
    EXPECT_TRUE(has_wide_gamut_name(Bytes((std::istreambuf_iterator<char>(installed)), {})));
  }
}

TEST(ReadPngFixedPoint, DividesEachBigEndianValueBy100000) {
  // 0x00007a26 is 31270, giving 0.3127, and 0x00008084 is 32900, giving 0.329; the all-ones word
  // checks that values are read unsigned.
  const Bytes chrm{0, 0, 0x7a, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  const std::vector<double> values = read_png_fixed_point(chrm);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_DOUBLE_EQ(values[0], 0.3127);
  EXPECT_DOUBLE_EQ(values[1], 0.329);
  EXPECT_DOUBLE_EQ(values[2], 0.0);
  EXPECT_DOUBLE_EQ(values[3], 4294967295 / 100000.0);
  const Bytes gama{0, 0, 0xb1, 0x8f};
  // 0xb18f is 45455, so one four-byte value gives exactly 0.45455.
  EXPECT_EQ(read_png_fixed_point(gama), std::vector<double>{0.45455});
  EXPECT_TRUE(read_png_fixed_point({}).empty());
}

}  // namespace
}  // namespace tosvik
