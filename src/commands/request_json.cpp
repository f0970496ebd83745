#include "commands/request_json.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/payload_json.hpp"

namespace tosvik {

namespace {

using value_t = Json::value_t;

// ---- Refusal texts ----

// Shortest text that reads back as the same double, always with a decimal point, so that a
// number such as 80.0 is visibly not an integer.
std::string floating_point_text(double number) {
  if (!std::isfinite(number)) return fmt::format("{}", number);
  char buffer[400];  // the longest fixed-notation double needs fewer than 330 characters
  auto converted = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  std::string text(buffer, converted.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// ---- Numbers that no 64-bit type holds ----

// The parser would turn an integer that fits no 64-bit type into a rounded float, which reads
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

std::optional<std::string_view> wide_integer_digits(const Json& value) {
  return number_text(value, wide_integer_subtype);
}

}  // namespace

bool is_wide_integer(const Json& value) { return wide_integer_digits(value).has_value(); }

namespace {

bool is_integer_literal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

// The parser holds a number's whole text before it reads it. The page's numbers are a few
// digits long; the bound leaves room for a wide integer written out in full.
constexpr std::size_t kMaxNumberLength = 512;

// ---- Numbers in the text ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_character(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The characters of a number at the start of `rest`, as far as they go but no further than
// one past the bound.
std::string_view number_run(std::string_view rest) {
  rest = rest.substr(0, kMaxNumberLength + 1);
  return rest.substr(0, std::find_if_not(rest.begin(), rest.end(), is_number_character) - rest.begin());
}

// Whether `text` is one number as JSON writes it: an optional minus, an integer without
// leading zeros, an optional fraction, an optional exponent.
bool is_json_number(std::string_view text) {
  std::size_t at = 0;
  auto next_is = [&](std::string_view characters) {
    return at < text.size() && characters.find(text[at]) != std::string_view::npos;
  };
  auto skip_digits = [&] {
    const std::size_t start = at;
    while (next_is("0123456789")) ++at;
    return at > start;
  };
  if (next_is("-")) ++at;
  if (next_is("0")) {
    ++at;
  } else if (!skip_digits()) {
    return false;
  }
  if (next_is(".")) {
    ++at;
    if (!skip_digits()) return false;
  }
  if (next_is("eE")) {
    ++at;
    if (next_is("+-")) ++at;
    if (!skip_digits()) return false;
  }
  return at == text.size();
}

// A JSON number too large for a double, or so small that it would read as zero. Written
// without an exponent, a number of fewer than 309 characters is neither.
bool is_number_beyond_double(std::string_view run) {
  if (!is_json_number(run)) return false;
  if (run.size() < 309 && run.find_first_of("eE") == std::string_view::npos) return false;
  double value = 0;
  return std::from_chars(run.data(), run.data() + run.size(), value).ec == std::errc::result_out_of_range;
}

// ---- The survey: bounds checked before anything is built ----

struct TextSurvey {
  std::optional<std::string> broken_bound;  // the first one reached
  bool has_number_beyond_double = false;
};

// Walks the text once, holding nothing, and counts its values and nesting as the parser's
// events would: each container, string that is not a key, number and literal is a value. For
// a JSON text it so reaches the bound the parser would reach first; a text that is not JSON
// may break a bound before its fault is found.
class TextSurveyor {
 public:
  explicit TextSurveyor(std::string_view text)
      : text_(text), value_limit_(kValueAllowance + text.size() / kTextBytesPerValue) {}

  TextSurvey survey() && {
    while (at_ < text_.size() && !survey_.broken_bound) step();
    return std::move(survey_);
  }

 private:
  void step() {
    const char c = text_[at_];
    if (c == '"') return pass_string();
    if (is_digit(c) || c == '-') return pass_number();
    if (c == '{' || c == '[') {
      open();
    } else if (c == '}' || c == ']') {
      if (depth_ > 0) --depth_;
    } else if (c == 't' || c == 'f' || c == 'n') {  // true, false, null
      count_value();
    }
    ++at_;
  }

  void pass_string() {
    std::size_t quote = at_;
    do {
      quote = text_.find('"', quote + 1);
    } while (quote != std::string_view::npos && is_escaped(quote));
    at_ = quote == std::string_view::npos ? text_.size() : quote + 1;
    if (!is_key()) count_value();
  }

  // Whether an odd number of backslashes stands before `at`, in a string opened before them.
  bool is_escaped(std::size_t at) const {
    const std::size_t first = text_.find_last_not_of('\\', at - 1);
    return (at - 1 - first) % 2 == 1;
  }

  // Whether a colon follows the string just passed, after any blanks.
  bool is_key() const {
    const std::size_t next = text_.find_first_not_of(" \t\n\r", at_);
    return next != std::string_view::npos && text_[next] == ':';
  }

  void pass_number() {
    const std::string_view run = number_run(text_.substr(at_));
    at_ += run.size();
    if (run.size() > kMaxNumberLength) {
      survey_.broken_bound = fmt::format("number longer than {} characters", kMaxNumberLength);
      return;
    }
    if (is_number_beyond_double(run)) survey_.has_number_beyond_double = true;
    count_value();
  }

  bool count_value() {
    if (values_ == value_limit_) {
      survey_.broken_bound = fmt::format("more than {} values in {} bytes", value_limit_, text_.size());
      return false;
    }
    ++values_;
    return true;
  }

  void open() {
    if (!count_value()) return;
    if (depth_ == kMaxNesting) {
      survey_.broken_bound = fmt::format("nested deeper than {} levels", kMaxNesting);
      return;
    }
    ++depth_;
  }

  std::string_view text_;
  std::size_t value_limit_;
  std::size_t at_ = 0;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  TextSurvey survey_;
};

// ---- Building ----

// The text as the parser is given it when it holds a number beyond a double's range, which
// the parser would refuse though it is JSON: each such number is masked as a zero of the same
// length (`0e0…`), and its own text left in `masked_number` for the builder, which reads that
// zero next. Strings are followed as the parser's lexer reads them.
class MaskedNumbersText {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  MaskedNumbersText(std::string_view text, std::optional<std::string_view>& masked_number)
      : at_(text.data()), end_(text.data() + text.size()), run_end_(at_), masked_number_(&masked_number) {
    arrive();
  }
  static MaskedNumbersText end_of(std::string_view text, std::optional<std::string_view>& masked_number) {
    return {text.substr(text.size()), masked_number};
  }

  char operator*() const {
    if (masked_begin_ == nullptr || at_ >= run_end_) return *at_;
    return at_ == masked_begin_ + 1 ? 'e' : '0';
  }
  MaskedNumbersText& operator++() {
    leave();
    ++at_;
    arrive();
    return *this;
  }
  bool operator==(const MaskedNumbersText& other) const { return at_ == other.at_; }

 private:
  void leave() {
    if (is_escaped_) {
      is_escaped_ = false;
    } else if (*at_ == '\\') {
      is_escaped_ = in_string_;
    } else if (*at_ == '"') {
      in_string_ = !in_string_;
    }
  }

  void arrive() {
    if (at_ == end_ || in_string_ || at_ < run_end_ || !(is_digit(*at_) || *at_ == '-')) return;
    const std::string_view run = number_run({at_, static_cast<std::size_t>(end_ - at_)});
    run_end_ = at_ + run.size();
    masked_begin_ = nullptr;
    if (is_number_beyond_double(run)) {
      masked_begin_ = at_;
      *masked_number_ = run;
    }
  }

  const char* at_;
  const char* end_;
  const char* run_end_;                 // of the run of number characters last reached
  const char* masked_begin_ = nullptr;  // of that run, when it is masked
  bool in_string_ = false;
  bool is_escaped_ = false;
  std::optional<std::string_view>* masked_number_;
};

// Builds the parsed value through the library's public event interface, keeping numbers that
// no 64-bit type holds as their text.
class CommandJsonBuilder final : public nlohmann::json_sax<Json> {
 public:
  CommandJsonBuilder(Json& root, std::optional<std::string_view>& masked_number)
      : root_(root), masked_number_(masked_number) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    if (auto masked = std::exchange(masked_number_, std::nullopt)) return add(number_as_written(*masked));
    if (is_integer_literal(text)) return add(number_as_written(text));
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
  std::optional<std::string_view>& masked_number_;
  std::vector<Json*> open_;
  std::string key_;
};

// The found value of a refusal: its JSON type, with its value for numbers, booleans and strings.
std::string describe(const Json& value) {
  if (auto digits = wide_integer_digits(value)) return fmt::format("integer `{}`", *digits);
  if (auto text = number_text(value, wide_float_subtype)) return fmt::format("floating point `{}`", *text);
  switch (value.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case value_t::number_float: return fmt::format("floating point `{}`", floating_point_text(value.get<double>()));
    case value_t::string: {
      std::string text = "string ";
      write_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    case value_t::binary: return "byte array";
    case value_t::discarded: break;
  }
  return "discarded value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", found, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view name) { return Error{fmt::format("missing field `{}`", name)}; }

// ---- Numbers ----

// Integers written without fraction or exponent; the parser keeps every other number as a float.
template <class T>
Result<T> read_unsigned(const Json& value, std::string_view expected) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  if (value.type() == value_t::number_unsigned) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > max) return fail(invalid_value(fmt::format("integer `{}`", number), expected));
    return static_cast<T>(number);
  }
  if (value.type() == value_t::number_integer) {
    std::int64_t number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
      return fail(invalid_value(fmt::format("integer `{}`", number), expected));
    return static_cast<T>(number);
  }
  if (auto digits = wide_integer_digits(value))
    return fail(invalid_value(fmt::format("integer `{}`", *digits), expected));
  return fail(invalid_type(value, expected));
}

template <class Element, class Reader>
Result<std::vector<Element>> read_list(const Json& value, Reader read_element) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<Element> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    auto read = read_element(element);
    if (!read) return fail(std::move(read).error());
    list.push_back(std::move(*read));
  }
  return list;
}

// ---- Enums ----

template <std::size_t N>
std::string expected_variants(const std::array<std::string_view, N>& names) {
  if constexpr (N == 1) {
    return fmt::format("`{}`", names[0]);
  } else if constexpr (N == 2) {
    return fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    std::string text = "one of ";
    for (std::size_t i = 0; i < N; ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return text;
  }
}

template <class E, std::size_t N>
Result<E> variant_named(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names)));
}

template <class E, std::size_t N>
Result<E> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
  if (value.is_string()) return variant_named<E>(value.get_ref<const std::string&>(), names);
  if (value.is_object()) {
    if (value.size() != 1) return fail(invalid_value("map", "map with a single key"));
    auto entry = value.begin();
    auto variant = variant_named<E>(entry.key(), names);
    if (!variant) return variant;
    if (!entry.value().is_null()) return fail(invalid_type(entry.value(), "unit"));
    return variant;
  }
  return fail(invalid_type(value, "string or map"));
}

constexpr std::array<std::string_view, 4> output_format_names{"jpeg", "png", "webp", "avif"};
constexpr std::array<std::string_view, 2> resample_mode_names{"lanczos3", "bilinear"};
constexpr std::array<std::string_view, 3> metadata_mode_names{"all", "strip_gps", "none"};
constexpr std::array<std::string_view, 2> color_profile_mode_names{"convert_srgb", "preserve"};
constexpr std::array<std::string_view, 2> untagged_profile_policy_names{"assign_srgb", "leave_untagged"};
constexpr std::array<std::string_view, 2> overwrite_policy_names{"overwrite", "rename"};

// ---- Records ----

template <class Record>
struct Field {
  std::string_view name;
  Status (*read)(const Json& value, Record& record);
};

template <class T>
Status store(Result<T> read, T& field) {
  if (!read) return fail(std::move(read).error());
  field = std::move(*read);
  return {};
}

std::string record_length_expectation(std::string_view record_name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", record_name, count, count == 1 ? "" : "s");
}

template <class Record, std::size_t N>
Result<Record> read_record_object(const Json& value, const std::array<Field<Record>, N>& fields) {
  Record record{};
  std::bitset<N> present;
  // The parsed object keeps its keys in byte order, so the first failing value reported is the
  // one whose key sorts first, whatever the order of the text.
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != entry.key()) continue;
      Status read = fields[i].read(entry.value(), record);
      if (!read) return fail(std::move(read).error());
      present.set(i);
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!present.test(i)) return fail(missing_field(fields[i].name));
  }
  return record;
}

template <class Record, std::size_t N>
Result<Record> read_record_array(const Json& value, std::string_view record_name,
                                 const std::array<Field<Record>, N>& fields) {
  Record record{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i == value.size()) return fail(invalid_length(i, record_length_expectation(record_name, N)));
    Status read = fields[i].read(value[i], record);
    if (!read) return fail(std::move(read).error());
  }
  if (value.size() > N) return fail(invalid_length(value.size(), "fewer elements in array"));
  return record;
}

template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, std::string_view record_name,
                           const std::array<Field<Record>, N>& fields) {
  if (value.is_object()) return read_record_object(value, fields);
  if (value.is_array()) return read_record_array(value, record_name, fields);
  return fail(invalid_type(value, fmt::format("struct {}", record_name)));
}

const std::array<Field<JpegOptions>, 2> jpeg_option_fields{{
    {"progressive", [](const Json& v, JpegOptions& r) { return store(read_boolean(v), r.progressive); }},
    {"chroma_subsampling", [](const Json& v, JpegOptions& r) { return store(read_text(v), r.chroma_subsampling); }},
}};

const std::array<Field<PngOptions>, 1> png_option_fields{{
    {"compression", [](const Json& v, PngOptions& r) { return store(read_u8(v), r.compression); }},
}};

const std::array<Field<WebpOptions>, 1> webp_option_fields{{
    {"lossless", [](const Json& v, WebpOptions& r) { return store(read_boolean(v), r.lossless); }},
}};

const std::array<Field<AvifOptions>, 1> avif_option_fields{{
    {"speed", [](const Json& v, AvifOptions& r) { return store(read_u8(v), r.speed); }},
}};

using RequestField = Field<ResizeRequest>;
const std::array<RequestField, 18> request_fields{{
    {"files", [](const Json& v, ResizeRequest& r) { return store(read_text_list(v), r.files); }},
    {"sizes", [](const Json& v, ResizeRequest& r) { return store(read_u32_list(v), r.sizes); }},
    {"output_format",
     [](const Json& v, ResizeRequest& r) { return store(read_output_format(v), r.settings.output_format); }},
    {"quality_mode",
     [](const Json& v, ResizeRequest& r) { return store(read_quality_mode(v), r.settings.quality_mode); }},
    {"quality", [](const Json& v, ResizeRequest& r) { return store(read_u8(v), r.settings.quality); }},
    {"target_kb", [](const Json& v, ResizeRequest& r) { return store(read_u32(v), r.settings.target_kb); }},
    {"jpeg_opts", [](const Json& v, ResizeRequest& r) { return store(read_jpeg_options(v), r.settings.jpeg_opts); }},
    {"png_opts", [](const Json& v, ResizeRequest& r) { return store(read_png_options(v), r.settings.png_opts); }},
    {"webp_opts", [](const Json& v, ResizeRequest& r) { return store(read_webp_options(v), r.settings.webp_opts); }},
    {"avif_opts", [](const Json& v, ResizeRequest& r) { return store(read_avif_options(v), r.settings.avif_opts); }},
    {"resample", [](const Json& v, ResizeRequest& r) { return store(read_resample_mode(v), r.settings.resample); }},
    {"keep_metadata",
     [](const Json& v, ResizeRequest& r) { return store(read_metadata_mode(v), r.settings.keep_metadata); }},
    {"color_profile_mode",
     [](const Json& v, ResizeRequest& r) { return store(read_color_profile_mode(v), r.settings.color_profile_mode); }},
    {"untagged_profile_policy",
     [](const Json& v, ResizeRequest& r) {
       return store(read_untagged_profile_policy(v), r.settings.untagged_profile_policy);
     }},
    {"heic_skipped", [](const Json& v, ResizeRequest& r) { return store(read_u32(v), r.heic_skipped); }},
    {"color_skipped", [](const Json& v, ResizeRequest& r) { return store(read_u32(v), r.color_skipped); }},
    {"format_only", [](const Json& v, ResizeRequest& r) { return store(read_boolean(v), r.settings.format_only); }},
    {"overwrite_policy",
     [](const Json& v, ResizeRequest& r) { return store(read_overwrite_policy(v), r.settings.overwrite_policy); }},
}};

}  // namespace

Result<Json> parse_command_json(std::string_view text) {
  TextSurvey survey = TextSurveyor(text).survey();
  if (survey.broken_bound) return fail(std::move(*survey.broken_bound));
  Json root;
  std::optional<std::string_view> masked_number;
  CommandJsonBuilder builder(root, masked_number);
  const bool built = survey.has_number_beyond_double
                         ? Json::sax_parse(MaskedNumbersText(text, masked_number),
                                           MaskedNumbersText::end_of(text, masked_number), &builder,
                                           Json::input_format_t::json, true)
                         : Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  if (!built) return fail("not JSON");
  return root;
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_boolean(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint8_t> read_u8(const Json& value) { return read_unsigned<std::uint8_t>(value, "u8"); }
Result<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }

Result<std::vector<std::string>> read_text_list(const Json& value) { return read_list<std::string>(value, read_text); }

Result<std::vector<std::uint32_t>> read_u32_list(const Json& value) {
  return read_list<std::uint32_t>(value, read_u32);
}

Result<OutputFormat> read_output_format(const Json& value) {
  return read_enum<OutputFormat>(value, output_format_names);
}
Result<ResampleMode> read_resample_mode(const Json& value) {
  return read_enum<ResampleMode>(value, resample_mode_names);
}
Result<MetadataMode> read_metadata_mode(const Json& value) {
  return read_enum<MetadataMode>(value, metadata_mode_names);
}
Result<ColorProfileMode> read_color_profile_mode(const Json& value) {
  return read_enum<ColorProfileMode>(value, color_profile_mode_names);
}
Result<UntaggedProfilePolicy> read_untagged_profile_policy(const Json& value) {
  return read_enum<UntaggedProfilePolicy>(value, untagged_profile_policy_names);
}
Result<OverwritePolicy> read_overwrite_policy(const Json& value) {
  return read_enum<OverwritePolicy>(value, overwrite_policy_names);
}
Result<QualityMode> read_quality_mode(const Json& value) {
  auto text = read_text(value);
  if (!text) return fail(std::move(text).error());
  return *text == "filesize" ? QualityMode::filesize : QualityMode::quality;
}

Result<JpegOptions> read_jpeg_options(const Json& value) {
  return read_record(value, "JpegOptions", jpeg_option_fields);
}
Result<PngOptions> read_png_options(const Json& value) { return read_record(value, "PngOptions", png_option_fields); }
Result<WebpOptions> read_webp_options(const Json& value) {
  return read_record(value, "WebpOptions", webp_option_fields);
}
Result<AvifOptions> read_avif_options(const Json& value) {
  return read_record(value, "AvifOptions", avif_option_fields);
}
Result<ResizeRequest> read_resize_request(const Json& value) {
  return read_record(value, "ResizeRequest", request_fields);
}

const Json* find_command_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

Error missing_command_arg_error(std::string_view key, std::string_view command) {
  return invalid_command_arg_error(key, command,
                                   Error{fmt::format("command {} missing required key {}", command, key)});
}

Error invalid_command_arg_error(std::string_view key, std::string_view command, const Error& reader_error) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_error.message)};
}

Result<ResizeRequest> read_resize_request_arg(const Json& args, std::string_view command) {
  return read_command_arg(args, "req", command, read_resize_request);
}

}  // namespace tosvik
