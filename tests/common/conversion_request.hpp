// A complete resize_images request as the page sends it, with everyday settings; a test
// changes the fields it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tosvik::testing {

inline nlohmann::json conversion_request(const std::vector<std::string>& files, const std::vector<std::uint32_t>& sizes,
                                         const char* format = "jpeg") {
  return {{"files", files},
          {"sizes", sizes},
          {"output_format", format},
          {"quality_mode", "quality"},
          {"quality", 80},
          {"target_kb", 0},
          {"jpeg_opts", {true, "4:2:0"}},
          {"png_opts", {6}},
          {"webp_opts", {false}},
          {"avif_opts", {8}},
          {"resample", "lanczos3"},
          {"keep_metadata", "all"},
          {"color_profile_mode", "convert_srgb"},
          {"untagged_profile_policy", "assign_srgb"},
          {"heic_skipped", 0},
          {"color_skipped", 0},
          {"format_only", false},
          {"overwrite_policy", "overwrite"}};
}

}  // namespace tosvik::testing
