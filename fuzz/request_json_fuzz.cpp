// Request readers over arbitrary JSON, the page's call over any text, and the string writer
// over arbitrary bytes: reading never crashes, and what the writer produces is always valid
// JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/page_message.hpp"
#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string written;
  tosvik::write_json_string(written, text);
  if (!nlohmann::json::accept(written)) std::abort();

  (void)tosvik::parse_page_call(text);

  // Only JSON is parsed, and only what is not JSON is refused as such; a bound may stop the
  // parse before the text's fault is reached.
  auto parsed = tosvik::parse_command_json(text);
  const bool is_json = nlohmann::json::accept(text);
  if (parsed ? !is_json : parsed.error().message == "not JSON" && is_json) std::abort();
  if (!parsed) return 0;
  const tosvik::Json& value = *parsed;
  (void)tosvik::read_resize_request(value);
  (void)tosvik::read_resize_request_arg(value, "resize_images");
  (void)tosvik::read_jpeg_options(value);
  (void)tosvik::read_png_options(value);
  (void)tosvik::read_output_format(value);
  (void)tosvik::read_metadata_mode(value);
  (void)tosvik::read_u32_list(value);
  (void)tosvik::read_text_list(value);
  return 0;
}
