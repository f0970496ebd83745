#include "commands/call_text_reader.hpp"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/utf8.hpp"

namespace tosvik {

namespace {

// ---- Numbers that no 64-bit type holds ----

// The library would turn an integer that fits no 64-bit type into a rounded float, which reads
// as a fraction to the field readers, and refuses a number too large for a double (one too
// small it reads as zero) although it is JSON. Such a number is kept instead as its text in a
// byte string of one of these subtypes, which no JSON text can otherwise produce.
constexpr std::uint64_t wide_integer_subtype = 0x7769646549;
constexpr std::uint64_t wide_float_subtype = 0x7769646546;

std::optional<std::string_view> number_text(const Json& value, std::uint64_t subtype) {
  if (!value.is_binary() || value.get_binary().subtype() != subtype) return std::nullopt;
  const auto& text = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::optional<std::string_view> wide_integer_text(const Json& value) {
  return number_text(value, wide_integer_subtype);
}

std::optional<std::string_view> wide_float_text(const Json& value) { return number_text(value, wide_float_subtype); }

bool is_wide_integer(const Json& value) { return wide_integer_text(value).has_value(); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_integer_literal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Json number_as_written(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()),
                      is_integer_literal(text) ? wide_integer_subtype : wide_float_subtype);
}

// ---- Bounds ----

// A real call nests four levels deep (message, arguments, request, option record or list);
// the bound leaves ample room and keeps the stack of open containers short.
constexpr std::size_t kMaxNesting = 64;

// A parsed value costs 16 to some 100 bytes however short its text (`{}` is two bytes), so a
// text may hold one value per this many bytes, beyond a small allowance for short calls. A
// real call's many values are paths, each longer than that.
constexpr std::size_t kTextBytesPerValue = 8;
constexpr std::size_t kValueAllowance = 1024;

// The library holds a number's whole text before it reads it. The page's numbers are a few
// digits long; the bound leaves room for a wide integer written out in full.
constexpr std::size_t kMaxNumberLength = 512;

// ---- The pieces of the text, each read as the library's lexer reads it ----

// The length of the number at the start of `text` (an optional minus, an integer without
// leading zeros, an optional fraction, an optional exponent), or 0 where none begins there.
// The number ends where the grammar ends it: `01` is the number `0`, then something else.
std::size_t number_length(std::string_view text) {
  std::size_t at = 0;
  auto next_is = [&](std::string_view characters) {
    return at < text.size() && characters.find(text[at]) != std::string_view::npos;
  };
  auto skip_digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > start;
  };
  if (next_is("-")) ++at;
  if (next_is("0")) {
    ++at;
  } else if (!skip_digits()) {
    return 0;
  }
  if (next_is(".")) {
    ++at;
    if (!skip_digits()) return 0;
  }
  if (next_is("eE")) {
    ++at;
    if (next_is("+-")) ++at;
    if (!skip_digits()) return 0;
  }
  return at;
}

// Whether `number`, a number of JSON, is too large for a double or so small that it would
// read as zero. Written without an exponent, a number of fewer than 309 characters is neither.
bool is_number_beyond_double(std::string_view number) {
  if (number.size() < 309 && number.find_first_of("eE") == std::string_view::npos) return false;
  double value = 0;
  return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range;
}

// The UTF-16 code unit written as four hex digits at the start of `text`, if they are there.
std::optional<unsigned> hex_code_unit(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  unsigned unit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 4, unit, 16);
  if (error != std::errc() || end != text.data() + 4) return std::nullopt;
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the escape at the start of `text`, a backslash and `"`, `\`, `/`, `b`, `f`,
// `n`, `r`, `t`, or `u` and four hex digits (a surrogate only as the first of a pair), or 0.
std::size_t escape_length(std::string_view text) {
  if (text.size() < 2) return 0;
  if (std::string_view(R"("\/bfnrt)").find(text[1]) != std::string_view::npos) return 2;
  const auto unit = text[1] == 'u' ? hex_code_unit(text.substr(2)) : std::nullopt;
  if (!unit || is_low_surrogate(*unit)) return 0;
  if (!is_high_surrogate(*unit)) return 6;
  if (text.substr(6, 2) != R"(\u)") return 0;
  const auto low = hex_code_unit(text.substr(8));
  return low && is_low_surrogate(*low) ? 12 : 0;
}

// The length of the string at the start of `text`, its quotes included, or 0 where it is none:
// no closing quote, a control character, a bad escape, or bytes that are not UTF-8.
std::size_t string_length(std::string_view text) {
  std::size_t at = 1;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '"') return at + 1;
    std::size_t length = 1;
    if (byte == '\\') {
      length = escape_length(text.substr(at));
    } else if (byte < 0x20) {
      length = 0;
    } else if (byte >= 0x80) {
      length = utf8_sequence_length(text.substr(at));
    }
    if (length == 0) return 0;
    at += length;
  }
  return 0;
}

std::size_t literal_length(std::string_view text) {
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (text.starts_with(literal)) return literal.size();
  }
  return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- The survey: the whole text judged before anything is built ----

struct TextSurvey {
  std::optional<std::string> refusal;  // "not JSON", or the first bound broken
  bool has_number_beyond_double = false;
};

// Walks the text once, holding nothing but the kinds of the open containers, and reads it as
// the library does: token by token, each checked against the grammar, then counted as the
// library's events count values and nesting (each container, string that is not a key, number
// and literal is a value). It so finds a fault, or reaches a bound, where the library would,
// with two differences: a NUL byte, which the library reads as the end of the text, is no JSON,
// and a number beyond a double's range is JSON.
class TextSurveyor {
 public:
  explicit TextSurveyor(std::string_view text)
      : text_(text), value_limit_(kValueAllowance + text.size() / kTextBytesPerValue) {}

  TextSurvey survey() && {
    pass_byte_order_mark();
    for (skip_blanks(); at_ < text_.size() && !survey_.refusal; skip_blanks()) step();
    if (!survey_.refusal && expected_ != Expected::end_of_text) refuse_as_not_json();
    return std::move(survey_);
  }

 private:
  enum class Expected { value, value_or_end_of_array, key, key_or_end_of_object, colon, comma_or_end, end_of_text };

  void step() {
    const char c = text_[at_];
    switch (expected_) {
      case Expected::value_or_end_of_array:
        if (c == ']') return close();
        return pass_value(c);
      case Expected::value: return pass_value(c);
      case Expected::key_or_end_of_object:
        if (c == '}') return close();
        return pass_key(c);
      case Expected::key: return pass_key(c);
      case Expected::colon: return pass_separator(c == ':', Expected::value);
      case Expected::comma_or_end:
        if (c == (in_array() ? ']' : '}')) return close();
        return pass_separator(c == ',', in_array() ? Expected::value : Expected::key);
      case Expected::end_of_text: return refuse_as_not_json();
    }
  }

  std::string_view rest() const { return text_.substr(at_); }

  // The library skips a byte order mark at the start of the text.
  void pass_byte_order_mark() {
    if (text_.empty() || static_cast<unsigned char>(text_.front()) != 0xEF) return;
    if (!text_.starts_with("\xEF\xBB\xBF")) return refuse_as_not_json();
    at_ = 3;
  }

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  void pass_value(char c) {
    if (c == '[' || c == '{') return open(c == '[');
    if (c == '-' || is_digit(c)) return pass_number();
    const std::size_t length = c == '"' ? string_length(rest()) : literal_length(rest());
    if (length == 0) return refuse_as_not_json();
    at_ += length;
    if (count_value()) end_value();
  }

  void pass_number() {
    const std::string_view number = rest().substr(0, number_length(rest()));
    if (number.empty()) return refuse_as_not_json();
    if (number.size() > kMaxNumberLength) {
      return refuse(fmt::format("number longer than {} characters", kMaxNumberLength));
    }
    at_ += number.size();
    if (is_number_beyond_double(number)) survey_.has_number_beyond_double = true;
    if (count_value()) end_value();
  }

  void pass_key(char c) {
    const std::size_t length = c == '"' ? string_length(rest()) : 0;
    if (length == 0) return refuse_as_not_json();
    at_ += length;
    expected_ = Expected::colon;
  }

  void pass_separator(bool is_expected, Expected next) {
    if (!is_expected) return refuse_as_not_json();
    ++at_;
    expected_ = next;
  }

  void open(bool array) {
    ++at_;
    if (!count_value()) return;
    if (depth_ == kMaxNesting) return refuse(fmt::format("nested deeper than {} levels", kMaxNesting));
    is_array_[depth_++] = array;
    expected_ = array ? Expected::value_or_end_of_array : Expected::key_or_end_of_object;
  }

  void close() {
    ++at_;
    --depth_;
    end_value();
  }

  void end_value() { expected_ = depth_ == 0 ? Expected::end_of_text : Expected::comma_or_end; }

  bool in_array() const { return is_array_[depth_ - 1]; }

  bool count_value() {
    if (values_ == value_limit_) {
      refuse(fmt::format("more than {} values in {} bytes", value_limit_, text_.size()));
      return false;
    }
    ++values_;
    return true;
  }

  void refuse(std::string refusal) { survey_.refusal = std::move(refusal); }
  void refuse_as_not_json() { refuse("not JSON"); }

  std::string_view text_;
  std::size_t value_limit_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  std::bitset<kMaxNesting> is_array_;
  Expected expected_ = Expected::value;
  TextSurvey survey_;
};

// ---- Building ----

// The text as the library is given it when it holds a number beyond a double's range, which
// the library would refuse though it is JSON: each such number is masked as a zero of the same
// length (`0e0…`). The text is JSON, as the survey found.
class MaskedNumbersText {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit MaskedNumbersText(std::string_view text, std::size_t at = 0) : text_(text), at_(at) { arrive(); }
  static MaskedNumbersText end_of(std::string_view text) { return MaskedNumbersText(text, text.size()); }

  char operator*() const {
    if (at_ < masked_begin_ || at_ >= masked_end_) return text_[at_];
    return at_ == masked_begin_ + 1 ? 'e' : '0';
  }
  MaskedNumbersText& operator++() {
    ++at_;
    arrive();
    return *this;
  }
  bool operator==(const MaskedNumbersText& other) const { return at_ == other.at_; }

 private:
  // At the start of a string or a number, notes where it ends, and masks the number if it is
  // beyond a double's range.
  void arrive() {
    if (at_ == text_.size() || at_ < passed_end_) return;
    const std::string_view rest = text_.substr(at_);
    if (rest.front() == '"') {
      passed_end_ = at_ + string_length(rest);
    } else if (rest.front() == '-' || is_digit(rest.front())) {
      passed_end_ = at_ + number_length(rest);
      if (is_number_beyond_double(text_.substr(at_, passed_end_ - at_))) {
        masked_begin_ = at_;
        masked_end_ = passed_end_;
      }
    }
  }

  std::string_view text_;
  std::size_t at_;
  std::size_t passed_end_ = 0;  // of the string or number last arrived at
  std::size_t masked_begin_ = 0;
  std::size_t masked_end_ = 0;
};

// The numbers of a JSON text one after another, each as written. The builder takes the next one
// at each number the library reads, and so knows each number's text by its place in the text.
class NumbersInText {
 public:
  explicit NumbersInText(std::string_view text) : rest_(text) {}

  std::string_view next() {
    while (!rest_.empty() && !(rest_.front() == '-' || is_digit(rest_.front()))) {
      rest_.remove_prefix(rest_.front() == '"' ? string_length(rest_) : 1);
    }
    const std::string_view number = rest_.substr(0, number_length(rest_));
    rest_.remove_prefix(number.size());
    return number;
  }

 private:
  std::string_view rest_;
};

// Builds the parsed value of `text` through the library's public event interface, keeping
// numbers that no 64-bit type or double holds as their text.
class CommandJsonBuilder final : public nlohmann::json_sax<Json> {
 public:
  CommandJsonBuilder(Json& root, std::string_view text) : root_(root), numbers_(text) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override {
    numbers_.next();
    return add(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    numbers_.next();
    return add(value);
  }
  bool number_float(number_float_t value, const string_t&) override {
    const std::string_view written = numbers_.next();
    if (is_integer_literal(written) || is_number_beyond_double(written)) return add(number_as_written(written));
    return add(value);
  }
  bool string(string_t& value) override { return add(value); }
  bool binary(binary_t& value) override { return add(Json::binary(value)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& key) override {
    key_ = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  // Places `value` in the innermost open container (under the last key in an object, where a
  // repeated key keeps its last value), or as the root.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    Json& member = container[key_];
    member = std::move(value);
    return &member;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  // Only the innermost open container grows, so the pointers to the outer ones stay valid.
  bool open(Json container) {
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  NumbersInText numbers_;
  std::vector<Json*> open_;
  std::string key_;
};

}  // namespace

Result<Json> parse_command_json(std::string_view text) {
  TextSurvey survey = TextSurveyor(text).survey();
  if (survey.refusal) return fail(std::move(*survey.refusal));
  Json root;
  CommandJsonBuilder builder(root, text);
  const bool built = survey.has_number_beyond_double
                         ? Json::sax_parse(MaskedNumbersText(text), MaskedNumbersText::end_of(text), &builder,
                                           Json::input_format_t::json, true)
                         : Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  if (!built) return fail("not JSON");
  return root;
}

}  // namespace tosvik
