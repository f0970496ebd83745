/*
 * Reads parsed nlohmann JSON values into request records, or yields a refusal message built by
 * describe and the invalid_* helpers. Leaf readers handle text, booleans, bounded unsigned
 * numbers, lists and enums. read_record walks a table of Field entries, each pairing a key with a
 * captureless lambda that reads one member, and accepts either object or array form. The first
 * failing read ends the whole read with that reader's message, and no partial record is returned.
 * The command-argument functions find one key in a call's arguments and prefix any failure with
 * the key and the command name.
 */
#include "commands/request_json.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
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
  // Non-finite values are passed to fmt as they are, with no ".0" added.
  if (!std::isfinite(number)) return fmt::format("{}", number);
  char buffer[400];  // the longest fixed-notation double needs fewer than 330 characters
  // With fixed format and no precision, to_chars gives the shortest digits that read back exactly.
  // For example, 80.0 gives "80", which becomes "80.0", while 0.5 stays "0.5".
  auto converted = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  std::string text(buffer, converted.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The found value of a refusal: its JSON type, with its value for numbers, booleans and strings.
std::string describe(const Json& value) {
  // These checks come before the type switch, so when either helper yields text, the message shows
  // that text instead of the stored type's value.
  if (auto digits = wide_integer_text(value)) return fmt::format("integer `{}`", *digits);
  if (auto text = wide_float_text(value)) return fmt::format("floating point `{}`", *text);
  switch (value.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case value_t::number_float: return fmt::format("floating point `{}`", floating_point_text(value.get<double>()));
    case value_t::string: {
      std::string text = "string ";
      // The string is written in JSON form, so quotes and control characters inside it appear
      // escaped in the message.
      write_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    case value_t::binary: return "byte array";
    // The discarded case breaks out of the switch to the return below, so every enumerator is
    // handled without a default.
    case value_t::discarded: break;
  }
  return "discarded value";
}

// For example, true where a string is expected gives "invalid type: boolean `true`, expected a
// string".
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
  // The limit is held as uint64 so every comparison is unsigned. For u8 the limit is 255: 300
  // gives "invalid value: integer `300`, expected u8", -1 gives "invalid value: integer `-1`,
  // expected u8", and 1.0 gives "invalid type: floating point `1.0`, expected u8".
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  if (value.type() == value_t::number_unsigned) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > max) return fail(invalid_value(fmt::format("integer `{}`", number), expected));
    return static_cast<T>(number);
  }
  if (value.type() == value_t::number_integer) {
    std::int64_t number = value.get<std::int64_t>();
    // The negative test comes first, so the cast to uint64 is only reached for values of zero or
    // more.
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
      return fail(invalid_value(fmt::format("integer `{}`", number), expected));
    return static_cast<T>(number);
  }
  // A number too wide for the library's types counts as out of range, not as the wrong type.
  if (auto digits = wide_integer_text(value))
    return fail(invalid_value(fmt::format("integer `{}`", *digits), expected));
  return fail(invalid_type(value, expected));
}

// The first number of `value`, depth first, that no 64-bit type or double holds.
const Json* first_wide_number(const Json& value) {
  // The value itself is tested before its children. Object iteration visits values only, so keys
  // are never inspected.
  if (wide_integer_text(value) || wide_float_text(value)) return &value;
  if (!value.is_structured()) return nullptr;
  for (const Json& element : value) {
    if (const Json* found = first_wide_number(element)) return found;
  }
  return nullptr;
}

template <class Element, class Reader>
Result<std::vector<Element>> read_list(const Json& value, Reader read_element) {
  // A failure inside the list is returned with the element's own message, without saying which
  // index failed.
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
  // Two names give "`lanczos3` or `bilinear`". Three give "one of `all`, `strip_gps`, `none`".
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
    // The matching index becomes the enum value. Each names array must therefore list the
    // enumerators in the order of their values, starting at 0. Matching is exact and
    // case-sensitive.
    if (names[i] == name) return static_cast<E>(i);
  }
  // For example, "gif" gives "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`,
  // `avif`".
  return fail(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names)));
}

template <class E, std::size_t N>
Result<E> read_enum(const Json& value, const std::array<std::string_view, N>& names) {
  if (value.is_string()) return variant_named<E>(value.get_ref<const std::string&>(), names);
  if (value.is_object()) {
    // {"jpeg":null} is accepted, while {} and objects with two keys are refused. The name is
    // checked before the value, so {"gif":1} reports the unknown variant.
    if (value.size() != 1) return fail(invalid_value("map", "map with a single key"));
    auto entry = value.begin();
    auto variant = variant_named<E>(entry.key(), names);
    if (!variant) return variant;
    // For example, {"jpeg":true} gives "invalid type: boolean `true`, expected unit".
    if (!entry.value().is_null()) return fail(invalid_type(entry.value(), "unit"));
    return variant;
  }
  return fail(invalid_type(value, "string or map"));
}

// Position i in each of these tables is the enumerator returned for that name.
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
  // read is a plain function pointer, so the table lambdas must be captureless. Each one writes
  // into the record it is given and returns the status of that read.
  Status (*read)(const Json& value, Record& record);
};

template <class T>
Status store(Result<T> read, T& field) {
  if (!read) return fail(std::move(read).error());
  field = std::move(*read);
  return {};
}

std::string record_length_expectation(std::string_view record_name, std::size_t count) {
  // Gives "struct PngOptions with 1 element" for a count of 1, and "... with 18 elements" for 18.
  return fmt::format("struct {} with {} element{}", record_name, count, count == 1 ? "" : "s");
}

template <class Record, std::size_t N>
Result<Record> read_record_object(const Json& value, const std::array<Field<Record>, N>& fields) {
  // The record starts value-initialised. It is only returned once every field has been read
  // successfully.
  Record record{};
  std::bitset<N> present;
  // The parsed object keeps its keys in byte order, so the first failing value reported is the
  // one whose key sorts first, whatever the order of the text.
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != entry.key()) continue;
      // A key that matches no field is skipped without a read.
      Status read = fields[i].read(entry.value(), record);
      if (!read) return fail(std::move(read).error());
      present.set(i);
      break;
    }
  }
  // Missing fields are checked after all values have been read, so a bad value is reported before
  // a missing field. Among missing fields, the first in table order is named.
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
    // The length is checked field by field. A bad element 0 is reported before a short array is
    // noticed. A one-element array for JpegOptions gives "invalid length 1, expected struct
    // JpegOptions with 2 elements".
    if (i == value.size()) return fail(invalid_length(i, record_length_expectation(record_name, N)));
    Status read = fields[i].read(value[i], record);
    if (!read) return fail(std::move(read).error());
  }
  // Extra elements are only reported after all N fields have read successfully; for example, 3
  // elements for JpegOptions gives "invalid length 3, expected fewer elements in array".
  if (value.size() > N) return fail(invalid_length(value.size(), "fewer elements in array"));
  return record;
}

template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, std::string_view record_name,
                           const std::array<Field<Record>, N>& fields) {
  if (value.is_object()) return read_record_object(value, fields);
  if (value.is_array()) return read_record_array(value, record_name, fields);
  // Any other type, such as a string, gives "invalid type: ..., expected struct JpegOptions" (with
  // the record's own name).
  return fail(invalid_type(value, fmt::format("struct {}", record_name)));
}

// In array form, element i is read by fields[i], so the order of this table is the order the page
// must send.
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
// The object form needs all 18 keys, spelled exactly as here. The array form needs exactly 18
// elements in this order.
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

// read_text is passed by name as the element reader.
Result<std::vector<std::string>> read_text_list(const Json& value) { return read_list<std::string>(value, read_text); }

Result<std::vector<std::uint32_t>> read_u32_list(const Json& value) {
  return read_list<std::uint32_t>(value, read_u32);
}

Result<Json> read_json_value(const Json& value) {
  // The whole value is scanned before it is accepted. The result is a separate Json value returned
  // to the caller.
  if (const Json* wide = first_wide_number(value)) {
    return fail(invalid_value(describe(*wide), "a number that fits 64 bits or a double"));
  }
  return value;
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
// Unlike the read_enum readers, this one refuses the single-key object form as a type error:
// {"filesize":null} gives "invalid type: map, expected a string".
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

// Arguments that are not an object, such as null or an array, behave as if the key were absent.
// The returned pointer points into args and is valid only while args lives.
const Json* find_command_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// The reader text is nested inside the usual prefix: "invalid args `req` for command
// `resize_images`: command resize_images missing required key req".
Error missing_command_arg_error(std::string_view key, std::string_view command) {
  return invalid_command_arg_error(key, command,
                                   Error{fmt::format("command {} missing required key {}", command, key)});
}

Error invalid_command_arg_error(std::string_view key, std::string_view command, const Error& reader_error) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_error.message)};
}

// Both commands read their request from the key "req".
Result<ResizeRequest> read_resize_request_arg(const Json& args, std::string_view command) {
  return read_command_arg(args, "req", command, read_resize_request);
}

}  // namespace tosvik
