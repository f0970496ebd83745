// Request readers over arbitrary JSON, the page's call over any text, and the string writer
// over arbitrary bytes: reading never crashes, and what the writer produces is always valid
// JSON. The call reader's survey, which judges the text before anything is built, reaches the
// library's own verdict: JSON, not JSON, or the bound that the library's events reach first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/page_message.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "common/library_json_verdict.hpp"
#include "fuzz_support.hpp"

namespace {

using tosvik::fuzz::require;
using Json = nlohmann::json;

bool has_number_run_over(std::string_view text, std::size_t length) {
  std::size_t run = 0;
  for (char c : text) {
    run = std::string_view("0123456789+-.eE").find(c) == std::string_view::npos ? 0 : run + 1;
    if (run > length) return true;
  }
  return false;
}

bool holds_binary(const Json& value) {
  if (!value.is_structured()) return value.is_binary();
  return std::any_of(value.begin(), value.end(), holds_binary);
}

void check_against_the_library(std::string_view text, const tosvik::Result<tosvik::Json>& parsed) {
  if (!parsed && parsed.error().message == "number longer than 512 characters") {
    require(has_number_run_over(text, 512));
    return;
  }
  require(tosvik::testing::library_json_verdict(text) == (parsed ? "JSON" : parsed.error().message));
  if (parsed && !holds_binary(*parsed)) require(*parsed == Json::parse(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string written;
  tosvik::write_json_string(written, text);
  require(nlohmann::json::accept(written));

  (void)tosvik::parse_page_call(text);

  auto parsed = tosvik::parse_command_json(text);
  check_against_the_library(text, parsed);
  if (!parsed) return 0;
  const tosvik::Json& value = *parsed;
  (void)tosvik::read_resize_request(value);
  (void)tosvik::read_resize_request_arg(value, "resize_images");
  (void)tosvik::read_jpeg_options(value);
  (void)tosvik::read_png_options(value);
  (void)tosvik::read_output_format(value);
  (void)tosvik::read_metadata_mode(value);
  (void)tosvik::read_u8(value);
  (void)tosvik::read_u32_list(value);
  (void)tosvik::read_text_list(value);
  return 0;
}
