#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace tosvik {
namespace {

TEST(Utf8Validation, AcceptsWellFormedAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The NUL case is built with an explicit length of 3, showing that an embedded zero byte is
  // valid and does not end the check.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xE5\x86\x99\xE7\x9C\x9F", true},  // 写真
      {"\xF0\x9F\x93\xB7", true},          // 4-byte sequence
      {"\xC0\xAF", false},                 // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xE5\x86", false},                 // truncated
      {"\x80", false},                     // stray continuation
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xE5\x86z"), "\xEF\xBF\xBDz");
  // C0 can never start a valid sequence, so it and the stray continuation byte after it are
  // replaced separately, giving two replacements where the truncated sequence above gives one.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CaseFolding, AsciiAndUnicode) {
  // ascii_lowercase leaves multi-byte letters untouched, while unicode_lowercase folds them.
  EXPECT_EQ(ascii_lowercase("IMG_\xC3\x84.JPG"), "img_\xC3\x84.jpg");
  EXPECT_EQ(unicode_lowercase("IMG_\xC3\x84.JPG"), "img_\xC3\xA4.jpg");
  EXPECT_EQ(unicode_lowercase("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot
  EXPECT_EQ(unicode_lowercase("\xE5\x86\x99"), "\xE5\x86\x99");
  EXPECT_EQ(unicode_lowercase("a\xFF"
                              "B"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(ascii_iequals("TiFF", "tiff"));
  EXPECT_FALSE(ascii_iequals("tif", "tiff"));
  // Only ASCII letters compare case-insensitively, so two forms of the same multi-byte letter stay
  // unequal.
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
}

TEST(CaseFolding, FullUnicodeLowerCasing) {
  // Sigma takes its final form before a space or the string end, and its ordinary form elsewhere,
  // including when it stands alone. Capital sharp s lowers to ß, and ß itself is unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"\xCE\xA6\xCE\xA9\xCE\xA4\xCE\x9F\xCE\xA3", "\xCF\x86\xCF\x89\xcf\x84\xCE\xBF\xCF\x82"},  // ΦΩΤΟΣ -> φωτος
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 \xCE\xA3",                                      // ΣΟΦΟΣ Σ
       "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82 \xCF\x83"},                                     // σοφος σ
      {"STRA\xE1\xBA\x9E"
       "E",
       "stra\xC3\x9F"
       "e"},  // STRAẞE -> straße
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                                    // ß stays
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ -> i + dot above
      {"I", "i"},                               // no Turkish rule
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lowercase(text), lower) << text;
}

}  // namespace
}  // namespace tosvik
