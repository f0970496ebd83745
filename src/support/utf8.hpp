#pragma once
// UTF-8 validation, lossy decoding and case folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace tosvik {

bool is_valid_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 where the bytes are
// none (a stray continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF,
// a form cut short, or no byte at all).
std::size_t utf8_sequence_length(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view text);
// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);
// Full Unicode lower-casing of valid UTF-8 text (invalid sequences are passed through as U+FFFD).
std::string unicode_lowercase(std::string_view text);
// True when the two texts are equal with ASCII letters compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tosvik
