#pragma once
// Reading the JSON text of a page's call into a value. One look at the text, which holds nothing,
// judges it whole (its grammar, the UTF-8 of its strings and the bounds below) before the JSON
// library builds it, so that only JSON within the bounds is built.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace tosvik {

using Json = nlohmann::json;

// Parses the JSON text of a page's call. Unlike a plain parse, an integer too large for 64
// bits stays an integer, so that the readers refuse it as an invalid value naming it, and
// a number beyond a double's range is JSON all the same, which they refuse as written. A text
// nested more than 64 levels deep, holding more values than its length allows (one per 8 bytes
// beyond the first 1024) or a number longer than 512 characters is refused before anything is
// built, at the cost of one look at the text, and so is a text that is not JSON (a NUL byte
// anywhere included); within the bounds, parsing costs a small multiple of the text's size.
// Fails with what is wrong: "not JSON" or the bound it breaks.
Result<Json> parse_command_json(std::string_view text);
// Whether `value` is such an integer, one that fits no 64-bit type.
bool is_wide_integer(const Json& value);

// The text of a parsed number that no 64-bit type or double holds, as written: an integer, or
// any other number. Nothing for every other value.
std::optional<std::string_view> wide_integer_text(const Json& value);
std::optional<std::string_view> wide_float_text(const Json& value);

}  // namespace tosvik
