#pragma once
// Reading the page's JSON values into records. Every reader takes a parsed value and yields the
// record or the refusal text the page sees. A request (and each option record) arrives either as
// an object holding every field (other keys ignored) or as an array of the fields in order; an
// enum as its variant name or as an object whose single key is the name and whose value is null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/call_text_reader.hpp"
#include "pipeline/job_records.hpp"
#include "support/result.hpp"

namespace tosvik {

Result<std::string> read_text(const Json& value);
Result<bool> read_boolean(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);
Result<std::vector<std::uint32_t>> read_u32_list(const Json& value);
// Any value, for a command that keeps it as it is. One holding a number that no 64-bit type or
// double holds, which the library could neither keep nor write out as the page wrote it, is
// refused as an invalid value naming that number.
Result<Json> read_json_value(const Json& value);

Result<OutputFormat> read_output_format(const Json& value);
Result<ResampleMode> read_resample_mode(const Json& value);
Result<MetadataMode> read_metadata_mode(const Json& value);
Result<ColorProfileMode> read_color_profile_mode(const Json& value);
Result<UntaggedProfilePolicy> read_untagged_profile_policy(const Json& value);
Result<OverwritePolicy> read_overwrite_policy(const Json& value);
// Any text: "filesize" exactly (case and blanks count) selects the size limit, all else a fixed quality.
Result<QualityMode> read_quality_mode(const Json& value);

Result<JpegOptions> read_jpeg_options(const Json& value);
Result<PngOptions> read_png_options(const Json& value);
Result<WebpOptions> read_webp_options(const Json& value);
Result<AvifOptions> read_avif_options(const Json& value);
Result<ResizeRequest> read_resize_request(const Json& value);

// Command arguments: `args` is the parsed argument object of one command call. Failures read
// "invalid args `{key}` for command `{command}`: {reader text}".
const Json* find_command_arg(const Json& args, std::string_view key);
Error missing_command_arg_error(std::string_view key, std::string_view command);
Error invalid_command_arg_error(std::string_view key, std::string_view command, const Error& reader_error);

// Reads the argument `key` with `reader` (one of the readers above).
template <class Reader>
auto read_command_arg(const Json& args, std::string_view key, std::string_view command, Reader&& reader)
    -> decltype(reader(args)) {
  const Json* value = find_command_arg(args, key);
  if (value == nullptr) return fail(missing_command_arg_error(key, command));
  auto result = reader(*value);
  if (!result) return fail(invalid_command_arg_error(key, command, result.error()));
  return result;
}

// The request of `check_output_conflicts` and `resize_images`, argument `req`.
Result<ResizeRequest> read_resize_request_arg(const Json& args, std::string_view command);

}  // namespace tosvik
