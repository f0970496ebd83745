#pragma once
// The records exchanged with the web page: the conversion request with its option records and
// enums, the event payloads and the command results. Plain data; their JSON form lives in
// commands/request_json.hpp.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/encoder_options.hpp"
#include "imaging/resample_mode.hpp"

namespace tosvik {

enum class OutputFormat { jpeg, png, webp, avif };
enum class MetadataMode { all, strip_gps, none };
enum class ColorProfileMode { convert_srgb, preserve };
enum class UntaggedProfilePolicy { assign_srgb, leave_untagged };
enum class OverwritePolicy { overwrite, rename };
// The page sends "filesize" for a size limit; any other text selects a fixed quality.
enum class QualityMode { quality, filesize };

// How every output of a job is made. The request reader fills it, and it travels unchanged down
// the file road to output production, which gives the encoder of the output format the options
// it needs.
struct OutputSettings {
  OutputFormat output_format = OutputFormat::jpeg;
  QualityMode quality_mode = QualityMode::quality;
  std::uint8_t quality = 0;
  std::uint32_t target_kb = 0;  // KB of 1024 bytes
  JpegOptions jpeg_opts;
  PngOptions png_opts;
  WebpOptions webp_opts;
  AvifOptions avif_opts;
  ResampleMode resample = ResampleMode::lanczos3;
  MetadataMode keep_metadata = MetadataMode::all;
  ColorProfileMode color_profile_mode = ColorProfileMode::convert_srgb;
  UntaggedProfilePolicy untagged_profile_policy = UntaggedProfilePolicy::assign_srgb;
  bool format_only = false;
  OverwritePolicy overwrite_policy = OverwritePolicy::overwrite;
  friend bool operator==(const OutputSettings&, const OutputSettings&) = default;
};

// The page's conversion request. Its wire form, with the fields in their own order, is in
// commands/request_json.cpp.
struct ResizeRequest {
  std::vector<std::string> files;
  std::vector<std::uint32_t> sizes;
  OutputSettings settings;
  std::uint32_t heic_skipped = 0;
  std::uint32_t color_skipped = 0;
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
