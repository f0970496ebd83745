#pragma once
// The records exchanged with the web page: the conversion request with its option records and
// enums, the event payloads and the command results. Plain data; their JSON form lives in
// commands/request_json.hpp.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/encoder_options.hpp"

namespace tosvik {

enum class OutputFormat { jpeg, png, webp, avif };
enum class ResampleMode { lanczos3, bilinear };
enum class MetadataMode { all, strip_gps, none };
enum class ColorProfileMode { convert_srgb, preserve };
enum class UntaggedProfilePolicy { assign_srgb, leave_untagged };
enum class OverwritePolicy { overwrite, rename };

// Field order is the element order of the request's array form.
struct ResizeRequest {
  std::vector<std::string> files;
  std::vector<std::uint32_t> sizes;
  OutputFormat output_format = OutputFormat::jpeg;
  std::string quality_mode;  // "filesize" selects the size-limit search
  std::uint8_t quality = 0;
  std::uint32_t target_kb = 0;
  JpegOptions jpeg_opts;
  PngOptions png_opts;
  WebpOptions webp_opts;
  AvifOptions avif_opts;
  ResampleMode resample = ResampleMode::lanczos3;
  MetadataMode keep_metadata = MetadataMode::all;
  ColorProfileMode color_profile_mode = ColorProfileMode::convert_srgb;
  UntaggedProfilePolicy untagged_profile_policy = UntaggedProfilePolicy::assign_srgb;
  std::uint32_t heic_skipped = 0;
  std::uint32_t color_skipped = 0;
  bool format_only = false;
  OverwritePolicy overwrite_policy = OverwritePolicy::overwrite;
  friend bool operator==(const ResizeRequest&, const ResizeRequest&) = default;
};

struct ProgressPayload {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string current_file;
};

struct ErrorEntry {
  std::string file;
  std::string reason;
};

struct CompletePayload {
  bool cancelled = false;
  std::uint32_t done = 0;
  std::uint32_t skipped = 0;
  std::vector<ErrorEntry> errors;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t adobe_rgb_count = 0;
};

struct ExpandResult {
  std::vector<std::string> files;
  std::uint32_t heic_count = 0;
};

struct ConflictReport {
  std::uint64_t count = 0;
  std::vector<std::string> examples;
};

struct SystemInfo {
  std::uint64_t cpu_cores = 0;
};

struct ColorProfileReport {
  std::vector<std::string> cmyk_files;
  std::vector<std::string> untagged_rgb_files;
  std::vector<std::string> invalid_profile_files;
};

}  // namespace tosvik
