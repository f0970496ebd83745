/*
 * Tests the command reader in two layers. parse_command_json turns the page's text into a Json
 * value. Before building anything it rejects texts that are not JSON, are nested more than 64
 * levels, hold too many values for their length, or carry a number over 512 characters.
 * read_resize_request and the smaller readers then turn that value into typed records, with
 * refusal messages whose exact wording the cases pin down. The parser's verdicts are compared with
 * the library's. A replaced global operator new lets a test count the bytes a refusal allocates.
 */
#include "commands/request_json.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/conversion_request.hpp"
#include "common/library_json_verdict.hpp"

// The allocations of this test program pass through here, so that a test can count the bytes
// that the code under test asks for.
namespace {
// Points at the counter of the test that is measuring, or is nullptr when nothing is counted.
// Because it is thread_local, only allocations on the measuring thread are added.
thread_local std::size_t* allocation_tally = nullptr;

// Adds the requested size, not what malloc really reserves. A size of 0 becomes 1 because
// malloc(0) may return nullptr, which the throwing operator new below would treat as failure.
void* allocate(std::size_t size) noexcept {
  if (allocation_tally != nullptr) *allocation_tally += size;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The throwing form must never return nullptr, so a failed malloc becomes std::bad_alloc. The
// array forms are not replaced; by default they forward to these.
void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
// The nothrow form reports failure by returning nullptr instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Every block came from malloc through allocate, so each delete form hands it back to free. The
// sized form ignores its size.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace tosvik {
namespace {

// The bytes that `run` allocates on this thread.
template <class Run>
std::size_t bytes_allocated_by(Run&& run) {
  // The tally lives on this frame. The thread-local pointer is cleared after run(), so allocations
  // made later are not added to it.
  std::size_t tally = 0;
  allocation_tally = &tally;
  run();
  allocation_tally = nullptr;
  return tally;
}

// The one valid request that most tests copy and then change in a single field. Its value in every
// field matches expected_request().
constexpr const char* valid_request_text = R"({
  "files": ["/photos/a.jpg", "/photos/写真.png"],
  "sizes": [1920, 800],
  "output_format": "webp",
  "quality_mode": "filesize",
  "quality": 80,
  "target_kb": 500,
  "jpeg_opts": {"progressive": true, "chroma_subsampling": "4:2:0"},
  "png_opts": {"compression": 6},
  "webp_opts": {"lossless": false},
  "avif_opts": {"speed": 7},
  "resample": "bilinear",
  "keep_metadata": "strip_gps",
  "color_profile_mode": "preserve",
  "untagged_profile_policy": "leave_untagged",
  "heic_skipped": 2,
  "color_skipped": 3,
  "format_only": true,
  "overwrite_policy": "rename"
})";

// The 18 field names in the order the array form takes its elements, so a name's index is its
// slot. For example quality is element 4 and target_kb element 5.
constexpr const char* field_order[] = {"files",
                                       "sizes",
                                       "output_format",
                                       "quality_mode",
                                       "quality",
                                       "target_kb",
                                       "jpeg_opts",
                                       "png_opts",
                                       "webp_opts",
                                       "avif_opts",
                                       "resample",
                                       "keep_metadata",
                                       "color_profile_mode",
                                       "untagged_profile_policy",
                                       "heic_skipped",
                                       "color_skipped",
                                       "format_only",
                                       "overwrite_policy"};

// Parsed with the library parser; the Json type holds object keys sorted, which later tests about
// reporting order rely on.
Json valid_request() { return Json::parse(valid_request_text); }

// Builds the array form by taking each field's value in field_order, so it holds the same request
// as the object form.
Json valid_request_array() {
  Json object = valid_request();
  Json array = Json::array();
  for (const char* name : field_order) array.push_back(object.at(name));
  return array;
}

// Mirrors valid_request_text field by field. heic_skipped and color_skipped sit on the request
// itself, while the other options sit in settings.
ResizeRequest expected_request() {
  ResizeRequest r;
  r.files = {"/photos/a.jpg", "/photos/写真.png"};
  r.sizes = {1920, 800};
  r.settings.output_format = OutputFormat::webp;
  r.settings.quality_mode = QualityMode::filesize;
  r.settings.quality = 80;
  r.settings.target_kb = 500;
  r.settings.jpeg_opts = {true, "4:2:0"};
  r.settings.png_opts = {6};
  r.settings.webp_opts = {false};
  r.settings.avif_opts = {7};
  r.settings.resample = ResampleMode::bilinear;
  r.settings.keep_metadata = MetadataMode::strip_gps;
  r.settings.color_profile_mode = ColorProfileMode::preserve;
  r.settings.untagged_profile_policy = UntaggedProfilePolicy::leave_untagged;
  r.heic_skipped = 2;
  r.color_skipped = 3;
  r.settings.format_only = true;
  r.settings.overwrite_policy = OverwritePolicy::rename;
  return r;
}

// The value as the page's text reaches the readers.
Json parsed(std::string_view text) {
  // Goes through parse_command_json rather than Json::parse, so values that only the command
  // parser keeps, such as wide numbers, reach the readers as the page's text would. A refusal
  // throws, so a case whose text is itself refused fails loudly instead of testing nothing.
  auto value = parse_command_json(text);
  if (!value) throw std::runtime_error(value.error().message);
  return *std::move(value);
}

// Folds success and failure into one string, so expected outcomes can be compared with a single
// EXPECT_EQ.
std::string error_of(const Result<ResizeRequest>& read) {
  return read ? std::string("(accepted)") : read.error().message;
}

// The object form as the page would send it must produce exactly the expected record.
TEST(ResizeRequestReader, ReadsTheObjectForm) {
  auto read = read_resize_request(valid_request());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, expected_request());
}

// The array form carries no keys; each element is taken by position in field_order.
TEST(ResizeRequestReader, ReadsTheArrayFormInFieldOrder) {
  auto read = read_resize_request(valid_request_array());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, expected_request());
}

TEST(ResizeRequestReader, IgnoresKeysThatAreNoField) {
  // The extra values cover each JSON type, including an object that contains a field's name with a
  // bad value. None of them may be read.
  for (const char* extra : {R"({"nested": {"quality": "bad"}})", "null", R"("text")", "[1, 2]", "-1.5"}) {
    SCOPED_TRACE(extra);
    Json request = valid_request();
    request["unknown_key"] = Json::parse(extra);
    auto read = read_resize_request(request);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, expected_request());
  }
}

TEST(ResizeRequestReader, EveryFieldOfTheObjectIsRequired) {
  // Removing any one of the 18 fields must name exactly that field, e.g. "missing field
  // `quality`".
  for (const char* name : field_order) {
    SCOPED_TRACE(name);
    Json request = valid_request();
    request.erase(name);
    EXPECT_EQ(error_of(read_resize_request(request)), fmt::format("missing field `{}`", name));
  }
}

TEST(ResizeRequestReader, RefusesOtherJsonTypes) {
  // Each non-container top value is refused with its JSON type and, for literals, its text,
  // against the expected struct name.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected struct ResizeRequest"},
      {"true", "invalid type: boolean `true`, expected struct ResizeRequest"},
      {"18", "invalid type: integer `18`, expected struct ResizeRequest"},
      {R"("req")", R"(invalid type: string "req", expected struct ResizeRequest)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(read_resize_request(Json::parse(text))), message);
  }
}

// One field of an otherwise valid request replaced; the refusal text, or "(accepted)".
struct FieldCase {
  // The field to replace, named as in field_order.
  const char* field;
  // The replacement as JSON text. It is parsed through parse_command_json, so values wider than 64
  // bits arrive as the page would send them.
  const char* value;
  // The exact refusal message, or "(accepted)" when the request must still read.
  const char* outcome;
};

// Out-of-range integers give "invalid value", while a wrong JSON type gives "invalid type". Any
// number written with a point or exponent counts as floating point even when it is whole: "1e2" is
// refused as `100.0`. "-0" is an integer and reads as 0. Integers past 64 bits keep their digits
// in the message exactly as written.
constexpr FieldCase field_cases[] = {
    // 8-bit numbers
    {"quality", "0", "(accepted)"},
    {"quality", "255", "(accepted)"},
    {"quality", "-0", "(accepted)"},
    {"quality", "80.0", "invalid type: floating point `80.0`, expected u8"},
    {"quality", "5.0", "invalid type: floating point `5.0`, expected u8"},
    {"quality", "1e2", "invalid type: floating point `100.0`, expected u8"},
    {"quality", "0.5", "invalid type: floating point `0.5`, expected u8"},
    {"quality", "-2.25", "invalid type: floating point `-2.25`, expected u8"},
    {"quality", "256", "invalid value: integer `256`, expected u8"},
    {"quality", "-1", "invalid value: integer `-1`, expected u8"},
    {"quality", R"("80")", R"(invalid type: string "80", expected u8)"},
    {"quality", "null", "invalid type: null, expected u8"},
    {"quality", "true", "invalid type: boolean `true`, expected u8"},
    {"quality", "[80]", "invalid type: sequence, expected u8"},
    {"quality", "{}", "invalid type: map, expected u8"},
    {"png_opts", R"({"compression": 300})", "invalid value: integer `300`, expected u8"},
    {"avif_opts", "[11.0]", "invalid type: floating point `11.0`, expected u8"},
    // 32-bit numbers
    {"target_kb", "4294967295", "(accepted)"},
    {"target_kb", "4294967296", "invalid value: integer `4294967296`, expected u32"},
    {"target_kb", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
    // integers beyond 64 bits, of either sign, in every integer field kind
    {"target_kb", "18446744073709551616", "invalid value: integer `18446744073709551616`, expected u32"},
    {"target_kb", "-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u32"},
    {"heic_skipped", "100000000000000000000000", "invalid value: integer `100000000000000000000000`, expected u32"},
    {"color_skipped", "-100000000000000000000000", "invalid value: integer `-100000000000000000000000`, expected u32"},
    {"sizes", "[1920, 99999999999999999999]", "invalid value: integer `99999999999999999999`, expected u32"},
    {"sizes", "[-99999999999999999999]", "invalid value: integer `-99999999999999999999`, expected u32"},
    {"quality", "300000000000000000000", "invalid value: integer `300000000000000000000`, expected u8"},
    {"quality", "-300000000000000000000", "invalid value: integer `-300000000000000000000`, expected u8"},
    {"png_opts", R"({"compression": 18446744073709551616})",
     "invalid value: integer `18446744073709551616`, expected u8"},
    {"avif_opts", "[-18446744073709551616]", "invalid value: integer `-18446744073709551616`, expected u8"},
    {"quality", "3e20", "invalid type: floating point `300000000000000000000.0`, expected u8"},
    {"quality", "300000000000000000000.0", "invalid type: floating point `300000000000000000000.0`, expected u8"},
    {"format_only", "18446744073709551616", "invalid type: integer `18446744073709551616`, expected a boolean"},
    {"quality_mode", "-18446744073709551616", "invalid type: integer `-18446744073709551616`, expected a string"},
    {"output_format", "18446744073709551616", "invalid type: integer `18446744073709551616`, expected string or map"},
    {"target_kb", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
    {"heic_skipped", "false", "invalid type: boolean `false`, expected u32"},
    {"color_skipped", R"("3")", R"(invalid type: string "3", expected u32)"},
    // text
    {"quality_mode", R"("  fixed ")", "(accepted)"},
    {"quality_mode", "null", "invalid type: null, expected a string"},
    {"quality_mode", "5", "invalid type: integer `5`, expected a string"},
    {"quality_mode", R"(["filesize"])", "invalid type: sequence, expected a string"},
    {"jpeg_opts", R"({"progressive": true, "chroma_subsampling": 444})",
     "invalid type: integer `444`, expected a string"},
    // boolean
    {"format_only", "false", "(accepted)"},
    {"format_only", "1", "invalid type: integer `1`, expected a boolean"},
    {"format_only", "0", "invalid type: integer `0`, expected a boolean"},
    {"format_only", R"("true")", R"(invalid type: string "true", expected a boolean)"},
    {"format_only", "null", "invalid type: null, expected a boolean"},
    {"webp_opts", R"({"lossless": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
    // lists
    {"files", "[]", "(accepted)"},
    {"files", R"("/photos/a.jpg")", R"(invalid type: string "/photos/a.jpg", expected a sequence)"},
    {"files", R"({"0": "/a.jpg"})", "invalid type: map, expected a sequence"},
    {"files", "null", "invalid type: null, expected a sequence"},
    {"files", R"(["/a.jpg", 7, null])", "invalid type: integer `7`, expected a string"},
    {"sizes", "[1920, -5, 1.5]", "invalid value: integer `-5`, expected u32"},
    {"sizes", "[1.5]", "invalid type: floating point `1.5`, expected u32"},
    {"sizes", "1920", "invalid type: integer `1920`, expected a sequence"},
    // enums: names, single-key objects, other types
    {"output_format", R"("jpeg")", "(accepted)"},
    {"output_format", R"({"jpeg": null})", "(accepted)"},
    {"output_format", R"("JPEG")", "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `avif`"},
    {"output_format", R"("jpg")", "unknown variant `jpg`, expected one of `jpeg`, `png`, `webp`, `avif`"},
    {"output_format", R"({"JPEG": null})", "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `avif`"},
    {"output_format", R"({"nope": 1})", "unknown variant `nope`, expected one of `jpeg`, `png`, `webp`, `avif`"},
    {"output_format", R"({"jpeg": 1})", "invalid type: integer `1`, expected unit"},
    {"output_format", R"({"jpeg": {}})", "invalid type: map, expected unit"},
    {"output_format", "{}", "invalid value: map, expected map with a single key"},
    {"output_format", R"({"jpeg": null, "png": null})", "invalid value: map, expected map with a single key"},
    {"output_format", "0", "invalid type: integer `0`, expected string or map"},
    {"output_format", "null", "invalid type: null, expected string or map"},
    {"output_format", R"(["jpeg"])", "invalid type: sequence, expected string or map"},
    {"resample", R"("lanczos3")", "(accepted)"},
    {"resample", R"("nearest")", "unknown variant `nearest`, expected `lanczos3` or `bilinear`"},
    {"keep_metadata", R"({"none": null})", "(accepted)"},
    {"keep_metadata", R"("gps")", "unknown variant `gps`, expected one of `all`, `strip_gps`, `none`"},
    {"color_profile_mode", R"("convert_srgb")", "(accepted)"},
    {"color_profile_mode", R"("sRGB")", "unknown variant `sRGB`, expected `convert_srgb` or `preserve`"},
    {"untagged_profile_policy", R"("assign_srgb")", "(accepted)"},
    {"untagged_profile_policy", R"("")", "unknown variant ``, expected `assign_srgb` or `leave_untagged`"},
    {"overwrite_policy", R"("overwrite")", "(accepted)"},
    {"overwrite_policy", R"("Rename")", "unknown variant `Rename`, expected `overwrite` or `rename`"},
    {"overwrite_policy", "true", "invalid type: boolean `true`, expected string or map"},
    // option records: both forms, lengths, missing fields, other types
    {"jpeg_opts", R"([true, "4:4:4"])", "(accepted)"},
    {"jpeg_opts", R"({"chroma_subsampling": "4:4:4", "progressive": false, "quality": "x"})", "(accepted)"},
    {"jpeg_opts", "[true]", "invalid length 1, expected struct JpegOptions with 2 elements"},
    {"jpeg_opts", "[]", "invalid length 0, expected struct JpegOptions with 2 elements"},
    {"jpeg_opts", R"([true, "4:4:4", 1])", "invalid length 3, expected fewer elements in array"},
    {"jpeg_opts", R"([1, "4:4:4"])", "invalid type: integer `1`, expected a boolean"},
    {"jpeg_opts", R"({"progressive": true})", "missing field `chroma_subsampling`"},
    {"jpeg_opts", "{}", "missing field `progressive`"},
    {"jpeg_opts", R"("4:4:4")", R"(invalid type: string "4:4:4", expected struct JpegOptions)"},
    {"jpeg_opts", "null", "invalid type: null, expected struct JpegOptions"},
    {"png_opts", "[9]", "(accepted)"},
    {"png_opts", "[]", "invalid length 0, expected struct PngOptions with 1 element"},
    {"png_opts", "[9, 9]", "invalid length 2, expected fewer elements in array"},
    {"png_opts", "{}", "missing field `compression`"},
    {"png_opts", "6", "invalid type: integer `6`, expected struct PngOptions"},
    {"webp_opts", "[true]", "(accepted)"},
    {"webp_opts", "[]", "invalid length 0, expected struct WebpOptions with 1 element"},
    {"webp_opts", R"("lossless")", R"(invalid type: string "lossless", expected struct WebpOptions)"},
    {"avif_opts", "[10]", "(accepted)"},
    {"avif_opts", "[]", "invalid length 0, expected struct AvifOptions with 1 element"},
    {"avif_opts", "[10, null]", "invalid length 2, expected fewer elements in array"},
    {"avif_opts", "true", "invalid type: boolean `true`, expected struct AvifOptions"},
};

// Each case is applied to both forms, and both must give the same outcome, so the object reader
// and the array reader cannot drift apart.
TEST(ResizeRequestReader, ReadsAndRefusesEachFieldTypeInBothForms) {
  for (const FieldCase& c : field_cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.field, c.value));
    Json object = valid_request();
    object[c.field] = parsed(c.value);
    EXPECT_EQ(error_of(read_resize_request(object)), c.outcome) << "object form";

    Json array = valid_request_array();
    // The slot is the field's position in field_order, e.g. "sizes" gives index 1.
    std::size_t index = std::find_if(std::begin(field_order), std::end(field_order),
                                     [&](const char* name) { return std::string_view(name) == c.field; }) -
                        std::begin(field_order);
    array[index] = parsed(c.value);
    EXPECT_EQ(error_of(read_resize_request(array)), c.outcome) << "array form";
  }
}

// Checks the stored values, not just success. The single-key object {"jpeg": null} selects jpeg, "
// fixed " falls back to a fixed quality, 4294967295 is the largest u32 and survives intact, and -0
// stores 0.
TEST(ResizeRequestReader, StoresTheValuesItAccepts) {
  Json request = valid_request();
  request["output_format"] = Json::parse(R"({"jpeg": null})");
  request["jpeg_opts"] = Json::parse(R"([false, "4:4:4"])");
  request["quality_mode"] = "  fixed ";
  request["target_kb"] = 4294967295u;
  request["quality"] = Json::parse("-0");
  auto read = read_resize_request(request);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->settings.output_format, OutputFormat::jpeg);
  EXPECT_EQ(read->settings.jpeg_opts, (JpegOptions{false, "4:4:4"}));
  EXPECT_EQ(read->settings.quality_mode, QualityMode::quality);
  EXPECT_EQ(read->settings.target_kb, 4294967295u);
  EXPECT_EQ(read->settings.quality, 0);
}

// Only "filesize" exactly selects the size limit; any other text, also one that differs only in
// letter case or blanks, a fixed quality.
TEST(ResizeRequestReader, ReadsTheQualityModeFromAnyText) {
  // Each text with the mode it must select.
  const struct {
    const char* text;
    QualityMode mode;
  } cases[] = {
      {"filesize", QualityMode::filesize}, {"quality", QualityMode::quality},   {"FileSize", QualityMode::quality},
      {"filesize ", QualityMode::quality}, {" filesize", QualityMode::quality}, {"", QualityMode::quality},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json request = valid_request();
    request["quality_mode"] = c.text;
    auto read = read_resize_request(request);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->settings.quality_mode, c.mode);
  }
}

// Values assigned in code, unlike parsed ones, may hold small integers as signed numbers. The
// reader must accept both storages, yet still refuse a negative one such as -3 as out of range for
// u8.
TEST(ResizeRequestReader, AcceptsValuesBuiltInMemory) {
  // Values made by code rather than parsed hold small integers as signed numbers.
  Json request = valid_request();
  request["quality"] = 90;
  request["sizes"] = {std::int64_t{640}};
  auto read = read_resize_request(request);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->settings.quality, 90);
  EXPECT_EQ(read->sizes, std::vector<std::uint32_t>{640});
  request["quality"] = -3;
  EXPECT_EQ(error_of(read_resize_request(request)), "invalid value: integer `-3`, expected u8");
}

// When several fields are bad, the one reported is the first by key byte order, because the object
// holds its keys sorted. Neither the text's order nor the declaration order decides.
TEST(ResizeRequestReader, ReportsTheFirstFailingValueInKeyByteOrder) {
  struct Case {
    const char* text_edits;  // keys to set, as a JSON object
    const char* message;
  };
  const Case cases[] = {
      // avif_opts sorts before webp_opts, although the text names webp_opts first
      {R"({"webp_opts": "x", "avif_opts": 5})", "invalid type: integer `5`, expected struct AvifOptions"},
      // color_profile_mode sorts before color_skipped
      {R"({"color_skipped": -1, "color_profile_mode": "x"})",
       "unknown variant `x`, expected `convert_srgb` or `preserve`"},
      // "quality" is a prefix of "quality_mode" and sorts first
      {R"({"quality_mode": 1, "quality": 1.5})", "invalid type: floating point `1.5`, expected u8"},
      // avif_opts sorts before files, although files is declared first
      {R"({"files": 1, "avif_opts": []})", "invalid length 0, expected struct AvifOptions with 1 element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_edits);
    Json request = valid_request();
    // update() overwrites only the keys named in the edit and leaves the rest of the valid request
    // in place.
    request.update(Json::parse(c.text_edits));
    EXPECT_EQ(error_of(read_resize_request(request)), c.message);
  }
}

// Bad values are looked for across all present keys first; absence is only checked afterwards, by
// declaration order. With both sizes and files erased, files is reported because it is declared
// first.
TEST(ResizeRequestReader, ReportsMissingFieldsInDeclarationOrderAfterTheValues) {
  Json request = valid_request();
  request.erase("sizes");
  request.erase("files");
  EXPECT_EQ(error_of(read_resize_request(request)), "missing field `files`");

  request = valid_request();
  request.erase("overwrite_policy");
  request.erase("heic_skipped");
  EXPECT_EQ(error_of(read_resize_request(request)), "missing field `heic_skipped`");

  // A wrong value is found while the entries are read, before presence is tested.
  request = valid_request();
  request.erase("files");
  request["target_kb"] = "500";
  EXPECT_EQ(error_of(read_resize_request(request)), R"(invalid type: string "500", expected u32)");

  // An empty object lacks every field, so the first declared one, files, is named.
  EXPECT_EQ(error_of(read_resize_request(Json::object())), "missing field `files`");
}

// The text is cut before its final brace and two "quality" keys are appended. Only the later one
// is seen, so the second order is refused and the first accepted.
TEST(ResizeRequestReader, KeepsTheLastValueOfARepeatedKey) {
  std::string text = valid_request_text;
  std::string good_last = text.substr(0, text.rfind('}')) + R"(, "quality": "x", "quality": 81})";
  std::string bad_last = text.substr(0, text.rfind('}')) + R"(, "quality": 81, "quality": "x"})";
  auto read = read_resize_request(Json::parse(good_last));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->settings.quality, 81);
  EXPECT_EQ(error_of(read_resize_request(Json::parse(bad_last))), R"(invalid type: string "x", expected u8)");
}

// The array form has exactly 18 elements. A short array is refused when its elements run out, with
// the count it had. A long one is refused once the 18 fields have been read, naming the count that
// was found.
TEST(ResizeRequestReader, ChecksTheArrayLengthWhereTheElementsRunOut) {
  Json array = valid_request_array();
  Json shorter = array;
  // Dropping element 17, overwrite_policy, leaves 17 elements, the count the message names.
  shorter.erase(17);
  EXPECT_EQ(error_of(read_resize_request(shorter)),
            "invalid length 17, expected struct ResizeRequest with 18 elements");
  EXPECT_EQ(error_of(read_resize_request(Json::array())),
            "invalid length 0, expected struct ResizeRequest with 18 elements");

  Json longer = array;
  longer.push_back(nullptr);
  EXPECT_EQ(error_of(read_resize_request(longer)), "invalid length 19, expected fewer elements in array");

  // Elements are read in order, so a bad element before the end is reported first.
  shorter[2] = "gif";
  // Element 2 is output_format. Its bad value is met before the array runs short, so it is
  // reported instead of the length.
  EXPECT_EQ(error_of(read_resize_request(shorter)),
            "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`, `avif`");
  // Element 16 is format_only. It is read before the extra 19th element is noticed.
  longer[16] = 1;
  EXPECT_EQ(error_of(read_resize_request(longer)), "invalid type: integer `1`, expected a boolean");

  // Element i is field i: a target_kb value in the quality slot is read as quality.
  Json swapped = array;
  // Slots 4 and 5 are quality and target_kb. After the swap, 500 lands in the u8 quality slot and
  // is refused as out of range. The 80 now in target_kb is fine for a u32.
  std::swap(swapped[4], swapped[5]);
  EXPECT_EQ(error_of(read_resize_request(swapped)), "invalid value: integer `500`, expected u8");
}

TEST(ResizeRequestReader, DescribesStringsWithTheirSpecialCharactersEscaped) {
  Json request = valid_request();
  // A string in a refusal is shown with quote, backslash and newline escaped as in JSON, so the
  // message stays on one line and unambiguous.
  request["quality"] = "a\"b\\c\nd";
  EXPECT_EQ(error_of(read_resize_request(request)), R"(invalid type: string "a\"b\\c\nd", expected u8)");
}

// The option and enum readers also work on their own. Either form of a record is accepted, and the
// format enum's underlying values follow the names' order: jpeg 0, png 1, webp 2, avif 3.
TEST(OptionAndEnumReaders, ReadStandaloneValues) {
  auto jpeg = read_jpeg_options(Json::parse(R"({"progressive": true, "chroma_subsampling": "4:2:2"})"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(*jpeg, (JpegOptions{true, "4:2:2"}));
  EXPECT_EQ(read_png_options(Json::parse("[3]"))->compression, 3);
  EXPECT_TRUE(read_webp_options(Json::parse(R"({"lossless": true})"))->lossless);
  EXPECT_EQ(read_avif_options(Json::parse(R"({"speed": 10})"))->speed, 10);

  const std::pair<const char*, int> formats[] = {{"jpeg", 0}, {"png", 1}, {"webp", 2}, {"avif", 3}};
  for (const auto& [name, index] : formats) EXPECT_EQ(static_cast<int>(*read_output_format(name)), index);
  EXPECT_EQ(*read_metadata_mode("all"), MetadataMode::all);
  EXPECT_EQ(*read_metadata_mode("strip_gps"), MetadataMode::strip_gps);
  EXPECT_EQ(*read_metadata_mode("none"), MetadataMode::none);
  EXPECT_EQ(*read_resample_mode("lanczos3"), ResampleMode::lanczos3);
  EXPECT_EQ(*read_resample_mode("bilinear"), ResampleMode::bilinear);
  EXPECT_EQ(*read_color_profile_mode("preserve"), ColorProfileMode::preserve);
  EXPECT_EQ(*read_untagged_profile_policy("leave_untagged"), UntaggedProfilePolicy::leave_untagged);
  EXPECT_EQ(*read_overwrite_policy("rename"), OverwritePolicy::rename);
  // An enum may also arrive as a single-key object whose value is null, as it does inside a
  // request.
  EXPECT_EQ(*read_overwrite_policy(Json::parse(R"({"overwrite": null})")), OverwritePolicy::overwrite);
}

// read_resize_request_arg takes the request from the "req" key of a command's arguments. Any
// refusal gets the prefix "invalid args `req` for command `<name>`: ". A missing key, or arguments
// that are an array, is refused as "command <name> missing required key req". Other keys beside
// "req" are ignored.
TEST(CommandArguments, WrapReaderFailuresWithKeyAndCommand) {
  const Json request = valid_request();
  struct Case {
    Json args;
    const char* command;
    const char* outcome;
  };
  Json lacking_sizes = request;
  lacking_sizes.erase("sizes");
  const Case cases[] = {
      {{{"req", request}}, "check_output_conflicts", "(accepted)"},
      {{{"req", valid_request_array()}, {"other", 1}}, "resize_images", "(accepted)"},
      {{{"req", lacking_sizes}},
       "check_output_conflicts",
       "invalid args `req` for command `check_output_conflicts`: missing field `sizes`"},
      {{{"request", request}},
       "resize_images",
       "invalid args `req` for command `resize_images`: command resize_images missing required key req"},
      {Json::object(), "check_output_conflicts",
       "invalid args `req` for command `check_output_conflicts`: command check_output_conflicts missing required "
       "key req"},
      {Json::array(), "resize_images",
       "invalid args `req` for command `resize_images`: command resize_images missing required key req"},
      {{{"req", nullptr}},
       "resize_images",
       "invalid args `req` for command `resize_images`: invalid type: null, expected struct ResizeRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto read = read_resize_request_arg(c.args, c.command);
    EXPECT_EQ(error_of(read), c.outcome);
    if (read) {
      EXPECT_EQ(*read, expected_request());
    }
  }
}

// read_command_arg applies any reader to one named argument and wraps its refusals with the same
// prefix as the request reader.
TEST(CommandArguments, ReadPlainArgumentsWithTheSameWrapping) {
  Json args = Json::parse(R"({"paths": ["/a", "/b"], "path": 3})");
  auto paths = read_command_arg(args, "paths", "expand_paths", read_text_list);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"/a", "/b"}));
  auto path = read_command_arg(args, "path", "open_folder", read_text);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message,
            "invalid args `path` for command `open_folder`: invalid type: integer `3`, expected a string");
  auto files = read_command_arg(args, "files", "inspect_color_profiles", read_text_list);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message,
            "invalid args `files` for command `inspect_color_profiles`: command inspect_color_profiles missing "
            "required key files");
}

// For ordinary texts the command parser must build the same value as Json::parse. That includes
// repeated keys, the 64-bit extremes and mixed nesting. Every malformed text gives the single
// message "not JSON".
TEST(CommandJson, ParsesLikeThePlainParserSaveForWideIntegers) {
  const char* same[] = {
      valid_request_text,         R"({"a": 1, "a": [2, -3, 4.5, 1e300]})",
      "18446744073709551615",     "-9223372036854775808",
      R"(["x", null, true, {}])", R"([[1, [2, {"b": [3, {}], "a": {"c": []}}]], {"d": {"e": [[]]}}, 5])"};
  for (const char* text : same) EXPECT_EQ(parsed(text), Json::parse(text)) << text;

  const char* malformed[] = {"", "{", R"({"a": 1} x)", "[1,]", "01", "-", R"("\uD800")"};
  for (const char* text : malformed) {
    auto value = parse_command_json(text);
    EXPECT_FALSE(value) << text;
    if (!value) {
      EXPECT_EQ(value.error().message, "not JSON");
    }
  }
}

// `levels` containers, each holding the next: arrays, or objects and arrays by turns.
std::string nested(std::size_t levels, bool with_objects) {
  // Objects sit at even levels when with_objects is set. With an odd count the innermost container
  // is an object, which needs a value, so "0" is added. For example nested(3, true) is
  // {"a":[{"a":0}]} and nested(2, true) is {"a":[]}.
  std::string open, close;
  for (std::size_t level = 0; level < levels; ++level) {
    const bool object = with_objects && level % 2 == 0;
    open += object ? R"({"a":)" : "[";
    close += object ? "}" : "]";
  }
  if (with_objects && levels % 2 == 1) open += "0";
  std::reverse(close.begin(), close.end());
  return open + close;
}

// An array of `head`, which holds `head_values` values, then zeros up to `count` values with
// the array, padded with blanks to `size` bytes.
std::string values_after(std::string_view head, std::size_t head_values, std::size_t count, std::size_t size) {
  // The array counts as one value and the head as head_values; each ",0" adds one until count is
  // reached. For example values_in(2048, 8192) is "[0" followed by 2046 ",0", which makes 2047
  // zeros and the array, then blanks up to 8192 bytes.
  std::string text = "[" + std::string(head);
  for (std::size_t i = 1 + head_values; i < count; ++i) text += ",0";
  text += ']';
  return text + std::string(size - text.size(), ' ');
}

// An array of `count` - 1 zeros (`count` values with the array), padded with blanks to `size` bytes.
std::string values_in(std::size_t count, std::size_t size) { return values_after("0", 1, count, size); }

// Seven values, whose four keys are no values, with quotes and brackets escaped in strings.
constexpr std::string_view keys_escapes_and_literals = R"({"a\"[0,0]":true,"\\":[false,null],"":{"":"x\"{}"}})";

// `count` copies of `element`, separated by commas.
std::string repeated(std::string_view element, std::size_t count) {
  // Starts with one copy, so a count of 1 gives the element alone, with no comma.
  std::string text(element);
  for (std::size_t i = 1; i < count; ++i) (text += ',') += element;
  return text;
}

// A whole call as the page sends it, with the request built by conversion_request for the given
// files at size 800.
std::string resize_call(const std::vector<std::string>& files) {
  return Json{{"id", 1}, {"cmd", "resize_images"}, {"args", {{"req", testing::conversion_request(files, {800})}}}}
      .dump();
}

TEST(CommandJson, RefusesTextsNestedTooDeepOrHoldingTooManyValuesForTheirLength) {
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: parsed
  };
  // The value bound is 1024 plus one per 8 bytes, rounded down. The million empty objects take 1 +
  // 2,000,000 + 999,999 + 1 = 3,000,001 bytes, so 1024 + 375,000 = 376,024 values are allowed
  // against the 1,000,001 given. In the keys case, escaped quotes and brackets inside strings must
  // not be counted as structure, and keys must not be counted as values.
  const Case cases[] = {
      {"64 nested arrays", nested(64, false), nullptr},
      {"64 nested objects and arrays", nested(64, true), nullptr},
      {"65 nested arrays", nested(65, false), "nested deeper than 64 levels"},
      {"65 nested objects and arrays", nested(65, true), "nested deeper than 64 levels"},
      {"a million nested arrays", nested(1'000'000, false), "nested deeper than 64 levels"},
      // 1024 values, and one per 8 bytes of the text.
      {"as many values as 8192 bytes hold", values_in(2048, 8192), nullptr},
      {"one value more", values_in(2049, 8192), "more than 2048 values in 8192 bytes"},
      {"a million empty objects", "[" + repeated("{}", 1'000'000) + "]", "more than 376024 values in 3000001 bytes"},
      {"keys, escapes and literals at the bound", values_after(keys_escapes_and_literals, 7, 2048, 8192), nullptr},
      {"and one value more", values_after(keys_escapes_and_literals, 7, 2049, 8192),
       "more than 2048 values in 8192 bytes"},
      // The shortest path of an image, many times over, as the page sends a job.
      {"a call of 100,000 paths", resize_call(std::vector<std::string>(100'000, "/x.jpg")), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parse_command_json(c.text);
    if (c.refusal == nullptr) {
      // The message is streamed only if the expectation fails, that is, only when value holds an
      // error.
      EXPECT_TRUE(value) << value.error().message;
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message, c.refusal);
    }
  }
}

// Arrays `levels` deep, side by side, as many as `size` bytes hold.
std::string deep_nests(std::size_t levels, std::size_t size) {
  // Each copy costs its own length plus a comma, and two bytes go to the outer brackets. For 60
  // levels a nest is 120 bytes, so 2,999,998 / 121 gives 24,793 copies. The text is then 2 +
  // 24,793 × 120 + 24,792 = 2,999,954 bytes, and the message's bound is 1024 + 374,994 = 376,018.
  const std::string nest = nested(levels, false);
  return "[" + repeated(nest, (size - 2) / (nest.size() + 1)) + "]";
}

// Every text here is refused, and the refusal must cost under 256 bytes of allocation. That is
// room for the message but not for a built value or a copy of a number's digits. The faults come
// at the very end of multi-megabyte texts, so each one must be found in a single pass over the
// text.
TEST(CommandJson, RefusesATextBeyondTheBoundsBeforeAnythingIsBuilt) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // 1 << 20 digits make a one-mebibyte number, far past the 512-character limit.
  const std::string long_number(1 << 20, '7');
  const Case cases[] = {
      {"a million empty objects", "[" + repeated("{}", 1'000'000) + "]", "more than 376024 values in 3000001 bytes"},
      {"arrays 60 deep, side by side", deep_nests(60, 3'000'000), "more than 376018 values in 2999954 bytes"},
      {"a million nested arrays", nested(1'000'000, false), "nested deeper than 64 levels"},
      {"a number of a mebibyte", long_number, "number longer than 512 characters"},
      {"the same number as an argument", R"({"id":1,"cmd":"open_folder","args":{"path":)" + long_number + "}}",
       "number longer than 512 characters"},
      // Texts that are not JSON, found so however late their fault comes.
      {"blanks, then [", std::string(3'000'000, ' ') + "[", "not JSON"},
      {"a string whose last byte is no UTF-8", "\"" + std::string(3'000'000, 'a') + "\xff\"", "not JSON"},
      {"a string, then x", "\"" + std::string(3'000'000, 'a') + "\" x", "not JSON"},
      {"a call, a NUL byte and another call", R"({"id":2,"cmd":"y"})" + std::string(1, '\0') + R"({"id":3,"cmd":"z"})",
       "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> value;
    // Counts only what this thread allocates during the parse, including the move of the result
    // into value.
    const std::size_t allocated = bytes_allocated_by([&] { value = parse_command_json(c.text); });
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, c.refusal);
    // The refusal's text alone: no value, nor a number's text, was held on the way.
    EXPECT_LT(allocated, 256u);
  }
  // What the count sees when a text is built, as one within the bounds is.
  const std::string within = resize_call(std::vector<std::string>(10'000, "/x.jpg"));
  // The control case: a text within the bounds allocates more than its own size, which shows the
  // counter does see a value being built.
  EXPECT_GT(bytes_allocated_by([&] { EXPECT_TRUE(parse_command_json(within)); }), within.size());
}

// An integer of 300 digits fits a double; one of 309 nines, or 1e999999, does not, but all of
// them are JSON numbers.
TEST(CommandJson, KeepsANumberThatNoBinaryTypeHoldsAsWrittenWhereverItsRangeEnds) {
  struct Case {
    std::string number;
    const char* kind;
  };
  // Integers keep the integer kind even when they overflow a double, such as 309 nines. Numbers
  // with an exponent or point stay floating point even when they overflow or underflow, such as
  // 1e999999 or 2e-400. Up to 512 characters is allowed.
  const Case cases[] = {
      {"1" + std::string(299, '0'), "integer"},
      {std::string(309, '9'), "integer"},
      {"-" + std::string(400, '9'), "integer"},
      {std::string(512, '9'), "integer"},
      {"1e999999", "floating point"},
      {"-1e999999", "floating point"},
      {"1.5E+400", "floating point"},
      {"0." + std::string(400, '0') + "1", "floating point"},
      {"2e-400", "floating point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The values around the number read as they are written.
    const Json value = parsed(R"({"before": [1.5, 2], "n": )" + c.number + R"(, "after": ["1e999999", -3]})");
    EXPECT_EQ(value.at("before"), Json::parse("[1.5, 2]"));
    EXPECT_EQ(value.at("after"), Json::parse(R"(["1e999999", -3])"));
    // The refusal must show the number's text exactly as written, never a rounded or infinite
    // form.
    const std::string refusal = std::string_view(c.kind) == "integer"
                                    ? fmt::format("invalid value: integer `{}`, expected u8", c.number)
                                    : fmt::format("invalid type: floating point `{}`, expected u8", c.number);
    auto read = read_u8(value.at("n"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, refusal);
    // is_wide_integer tells the two kinds apart. It is true only for the integer-looking numbers.
    EXPECT_EQ(is_wide_integer(value.at("n")), std::string_view(c.kind) == "integer");
  }

  // One digit past the 512-character limit, refused before its digits are held.
  const std::string overlong = std::string(513, '9');
  // A number beyond a double's range is JSON only where a number may stand and is properly ended.
  // Each of these texts has a grammar fault around the wide number.
  const std::pair<std::string, const char*> refused[] = {
      {overlong, "number longer than 512 characters"},
      {"[1e999999 2]", "not JSON"},
      {"1e999999x", "not JSON"},
      {"[01e999999]", "not JSON"},
      {"-1e999999-", "not JSON"},
      {"{1e999999: 1}", "not JSON"},
  };
  for (const auto& [text, refusal] : refused) {
    auto value = parse_command_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, refusal) << text;
  }
  // Digits in a string are no number.
  EXPECT_EQ(parsed(Json(overlong).dump()), Json(overlong));
}

// The parse's outcome as the library's verdict reads: "JSON", or the refusal.
std::string verdict_of(const Result<Json>& parsed) { return parsed ? "JSON" : parsed.error().message; }

// The call reader and the library reach one verdict on each text: the reader's look at the
// text, before anything is built, finds every fault the library would find, and no other. Apart
// from the bounds, two verdicts are the reader's own: a number beyond a double's range is JSON,
// and a NUL byte, where the library takes the text to end, is not.
TEST(CommandJson, JudgesEachTextAsTheLibraryDoes) {
  using namespace std::string_literals;
  // The text, and the verdict both the library and the call reader must give: "JSON" or the
  // refusal message.
  struct Case {
    std::string text;
    const char* verdict;
  };
  // An array and 2047 zeros are the 2048 values that 8192 bytes may hold; then `tail`, and blanks up to 8192 bytes.
  auto at_the_bound = [](std::string_view tail) {
    // Builds 2047 zeros inside an open array, so the array and the zeros are already the 2048
    // values that 8192 bytes allow. The cases below show that an extra value trips the bound only
    // once it is complete. ",0x]" is refused for the count before x is seen, while ",\"\xff\"]"
    // and ",x]" fail as not JSON because their 2049th value never completes.
    const std::string text = "[" + repeated("0", 2047) + std::string(tail);
    return text + std::string(8192 - text.size(), ' ');
  };
  // Outside the bounds, these cover the grammar: a form feed is no JSON blank, and a byte order
  // mark is allowed only as the first bytes. The UTF-8 cases also reject overlong forms,
  // surrogates and code points above U+10FFFF. Escaped surrogates must come as a high-low pair.
  const Case cases[] = {
      // blanks, containers and separators
      {"", "not JSON"},
      {" \t\r\n", "not JSON"},
      {" \t\r\n[ 1 ,\n2 ]\r\n", "JSON"},
      {"[]", "JSON"},
      {"{}", "JSON"},
      {R"({"a": [true, false, null], "b": {"c": {}}})", "JSON"},
      {"[", "not JSON"},
      {"]", "not JSON"},
      {"[}", "not JSON"},
      {"{]", "not JSON"},
      {"[1,]", "not JSON"},
      {"[,1]", "not JSON"},
      {"[1,,2]", "not JSON"},
      {"[1 2]", "not JSON"},
      {"[][]", "not JSON"},
      {"1 1", "not JSON"},
      {R"(["a": 1])", "not JSON"},
      {"{,}", "not JSON"},
      {R"({"a"})", "not JSON"},
      {R"({"a":})", "not JSON"},
      {R"({"a" 1})", "not JSON"},
      {R"({"a":1,})", "not JSON"},
      {R"({"a":1:2})", "not JSON"},
      {"{1:1}", "not JSON"},
      {"{null:1}", "not JSON"},
      {"\f[]", "not JSON"},
      // literals
      {"true", "JSON"},
      {"[false,null]", "JSON"},
      {"tru", "not JSON"},
      {"True", "not JSON"},
      {"nulll", "not JSON"},
      {"[true false]", "not JSON"},
      {"[truefalse]", "not JSON"},
      // numbers
      {"[0,-0,1.5,-1.5e+10,1E5,0e0,1e-5,18446744073709551616]", "JSON"},
      {"-", "not JSON"},
      {"01", "not JSON"},
      {"-01", "not JSON"},
      {"1.", "not JSON"},
      {".5", "not JSON"},
      {"1e", "not JSON"},
      {"1e+", "not JSON"},
      {"+1", "not JSON"},
      {"0x10", "not JSON"},
      {"1.5.3", "not JSON"},
      {"--1", "not JSON"},
      {"[1-1]", "not JSON"},
      {"[1e400,2e500]", "JSON"},
      {"[1e400 2e500]", "not JSON"},
      {"[1e400,x]", "not JSON"},
      // strings and their escapes
      {R"(["", "a", "\"\\\/\b\f\n\r\t", "\u0041\u00e9\u0000", "\uD83D\uDE00"])", "JSON"},
      {R"("\uD83D")", "not JSON"},
      {R"("\uDE00")", "not JSON"},
      {R"("\uD83D\u0041")", "not JSON"},
      {R"("\uD83Dx")", "not JSON"},
      {R"("\u12")", "not JSON"},
      {R"("\u12G4")", "not JSON"},
      {R"("\x")", "not JSON"},
      {R"("\")", "not JSON"},
      {R"("abc)", "not JSON"},
      {"\"a\nb\"", "not JSON"},
      {"\"\t\"", "not JSON"},
      {"\"\x1f\"", "not JSON"},
      // UTF-8 in strings: every length and the ends of the ranges; nowhere else
      {"[\"\x7f\", \"é\", \"写真\", \"😀\", \"\xef\xbf\xbf\", \"\xf4\x8f\xbf\xbf\", \"\xed\x9f\xbf\"]", "JSON"},
      {"\"\xff\"", "not JSON"},
      {"\"\x80\"", "not JSON"},
      {"\"\xc0\x80\"", "not JSON"},
      {"\"\xc1\xbf\"", "not JSON"},
      {"\"\xe0\x80\x80\"", "not JSON"},
      {"\"\xed\xa0\x80\"", "not JSON"},
      {"\"\xf0\x80\x80\x80\"", "not JSON"},
      {"\"\xf4\x90\x80\x80\"", "not JSON"},
      {"\"\xf5\x80\x80\x80\"", "not JSON"},
      {"\"\xc3\"", "not JSON"},
      {"\"\xe5\x86\"", "not JSON"},
      {"\"\xf0\x9f\x98\"", "not JSON"},
      {"[\xc3\xa9]", "not JSON"},
      // a byte order mark, at the start only
      {"\xef\xbb\xbf[1]", "JSON"},
      {"\xef\xbb[1]", "not JSON"},
      {"\xef\xbb\xbf", "not JSON"},
      {" \xef\xbb\xbf[1]", "not JSON"},
      // NUL bytes
      {R"({"id":2,"cmd":"y"})"s + '\0' + R"({"id":3,"cmd":"z"})", "not JSON"},
      {"[1]\0"s, "not JSON"},
      {"\0"s, "not JSON"},
      {"[1,\0 2]"s, "not JSON"},
      {"\"a\0b\""s, "not JSON"},
      // a fault and a bound: whichever the text reaches first
      {nested(64, false), "JSON"},
      {nested(65, false), "nested deeper than 64 levels"},
      {std::string(64, '[') + "x", "not JSON"},
      {std::string(65, '[') + "x", "nested deeper than 64 levels"},
      {at_the_bound("]"), "JSON"},
      {at_the_bound(",0]"), "more than 2048 values in 8192 bytes"},
      {at_the_bound(",\"\xff\"]"), "not JSON"},
      {at_the_bound(",\"a\"]"), "more than 2048 values in 8192 bytes"},
      {at_the_bound(",x]"), "not JSON"},
      {at_the_bound(",0x]"), "more than 2048 values in 8192 bytes"},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes go into the trace, since some texts run to 8192 bytes. PrintToString
    // shows NUL and other odd bytes escaped.
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 80)));
    // Both sides are checked against the same expected verdict, so a failure shows whether the
    // library or the reader disagrees.
    EXPECT_EQ(testing::library_json_verdict(c.text), c.verdict) << "the library";
    EXPECT_EQ(verdict_of(parse_command_json(c.text)), c.verdict) << "the call reader";
  }
}

// The number a refusal names is the one at the refused value's place in the text, also where
// numbers beyond the ranges stand side by side.
TEST(CommandJson, TellsEachNumberBeyondTheRangesByItsPlace) {
  // The two refusal wordings. read_u8 names a wide integer as an invalid value but a wide
  // floating-point number as an invalid type.
  auto integer = [](std::string_view digits) {
    return fmt::format("invalid value: integer `{}`, expected u8", digits);
  };
  auto floating = [](std::string_view number) {
    return fmt::format("invalid type: floating point `{}`, expected u8", number);
  };
  struct Case {
    std::string text;
    std::vector<std::string> outcomes;  // of read_u8, for each value of the array or object
  };
  // Several wide numbers in one container must each be matched to their own place, whether they
  // sit next to ordinary numbers or strings. A string holding "1e400", a key such as "c1e600", and
  // a leading byte order mark must not shift the match.
  const Case cases[] = {
      {"[1e400,2e500]", {floating("1e400"), floating("2e500")}},
      {"[99999999999999999999999,1e400]", {integer("99999999999999999999999"), floating("1e400")}},
      {"[1e400,99999999999999999999999]", {floating("1e400"), integer("99999999999999999999999")}},
      {"[1e400,2,-2e500,3.5,4e600,2e-400]",
       {floating("1e400"), "(accepted)", floating("-2e500"), floating("3.5"), floating("4e600"), floating("2e-400")}},
      {R"({"a":1e400,"b":"2e500","c1e600":3e700})",
       {floating("1e400"), R"(invalid type: string "2e500", expected u8)", floating("3e700")}},
      {R"(["\"1e400",1e401,"\\",2e500])",
       {R"(invalid type: string "\"1e400", expected u8)", floating("1e401"),
        R"(invalid type: string "\\", expected u8)", floating("2e500")}},
      {"\xef\xbb\xbf[1e400,2e500]", {floating("1e400"), floating("2e500")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = parsed(c.text);
    std::vector<std::string> outcomes;
    // Iterating an object yields its values in key order. Here the keys a, b and c1e600 sort the
    // same way the text writes them, so outcomes line up with the text.
    for (const Json& element : value) {
      auto read = read_u8(element);
      outcomes.push_back(read ? "(accepted)" : read.error().message);
    }
    // One outcome per element, in order. A wrong pairing of text and number would show up as a
    // swapped message.
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

}  // namespace
}  // namespace tosvik
