/*
 * Validates and repairs UTF-8 with one strict decoder, decode_one. transcode drives it to rebuild
 * text, replacing each maximal ill-formed subpart with U+FFFD. Unicode lower-casing builds on that
 * repair, while the ASCII helpers work byte by byte.
 */
#include "support/utf8.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tosvik {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Length of the well-formed sequence starting at text[i], or 0 when ill-formed; `skip` receives
// the length of the maximal ill-formed subpart to replace.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp, std::size_t& skip) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  skip = 1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length = 0;
  // low and high bound only the second byte and are reset to 0x80..0xBF after it. Narrowing them
  // for E0, ED, F0 and F4 rules out overlong forms, surrogates and code points past U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, stray continuation bytes 80..BF and F5..FF can never start a sequence.
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    std::uint8_t b = byte(i + k);
    if (b < low || b > high) return 0;
    low = 0x80;
    high = 0xBF;
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    // skip grows only past accepted bytes. E2 82 41 therefore gives skip 2: one U+FFFD replaces E2
    // 82, and 41 is read again as 'A'.
    skip = k + 1;
  }
  return length;
}

// Called only with code points that decode_one accepted or with U+FFFD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <class Map>
std::string transcode(std::string_view text, Map map) {
  std::string out;
  // Reserves the input length, but each U+FFFD takes three bytes, so repaired text can grow past
  // it.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t skip = 1;
    std::size_t length = decode_one(text, i, cp, skip);
    if (length == 0) {
      append_utf8(out, replacement_character);
      i += skip;
    } else {
      map(out, cp);
      i += length;
    }
  }
  return out;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
  // decode_one reads text[0], so the empty case must be answered first.
  if (text.empty()) return 0;
  char32_t cp = 0;
  std::size_t skip = 1;
  return decode_one(text, 0, cp, skip);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t skip = 1;
    std::size_t length = decode_one(text, i, cp, skip);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  return transcode(text, [](std::string& out, char32_t cp) { append_utf8(out, cp); });
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lowercase(std::string_view text) {
  // Full, context-sensitive lower-casing (final sigma, one code point to several) in no
  // particular language, so that names that read alike map to one key.
  std::string valid = utf8_lossy(text);
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  std::string lower;
  wide.toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Different lengths never match, because no byte is dropped or merged.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tosvik
