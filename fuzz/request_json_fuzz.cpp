// Request readers over arbitrary JSON, the page's call over any text, and the string writer
// over arbitrary bytes: reading never crashes, and what the writer produces is always valid
// JSON. The call reader's survey, which counts before anything is built, reaches the bound
// that the library's own events reach first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/page_message.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "fuzz_support.hpp"

namespace {

using tosvik::fuzz::require;
using Json = nlohmann::json;

// The bounds counted on the library's events, as a plain parse meets them.
class EventCounter final : public nlohmann::json_sax<Json> {
 public:
  explicit EventCounter(std::size_t text_size) : text_size_(text_size), limit_(1024 + text_size / 8) {}

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
    error_id = error.id;
    return false;
  }

  std::optional<std::string> broken_bound;
  std::optional<int> error_id;  // 406: a number beyond a double's range

 private:
  bool count() {
    if (values_ == limit_) {
      broken_bound = fmt::format("more than {} values in {} bytes", limit_, text_size_);
      return false;
    }
    ++values_;
    return true;
  }
  bool open() {
    if (!count()) return false;
    if (depth_ == 64) {
      broken_bound = "nested deeper than 64 levels";
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t text_size_;
  std::size_t limit_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
};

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

void check_against_the_events(std::string_view text, const tosvik::Result<tosvik::Json>& parsed) {
  if (!parsed && parsed.error().message == "number longer than 512 characters") {
    require(has_number_run_over(text, 512));
    return;
  }
  EventCounter events(text.size());
  const bool is_json = Json::sax_parse(text, &events, Json::input_format_t::json, true);
  if (events.broken_bound) {
    require(!parsed && parsed.error().message == *events.broken_bound);
  } else if (is_json) {
    require(parsed.has_value());
    if (!holds_binary(*parsed)) require(*parsed == Json::parse(text));
  } else if (events.error_id != 406) {
    // Only a number beyond a double's range, which the call reader keeps as written, separates
    // what it parses from what the library does.
    require(!parsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string written;
  tosvik::write_json_string(written, text);
  require(nlohmann::json::accept(written));

  (void)tosvik::parse_page_call(text);

  auto parsed = tosvik::parse_command_json(text);
  check_against_the_events(text, parsed);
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
