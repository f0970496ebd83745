#pragma once
// One output file of one decoded input at one size: metadata checks, upright pixels where the
// output does not carry the EXIF orientation, white background for JPEG, resize, encoding at a
// fixed quality or within a byte limit, metadata into the container, and the write. Either
// exactly one file is written or one error is returned.

#include <cstdint>
#include <string_view>

#include "codecs/encoder_options.hpp"
#include "imaging/pixel_image.hpp"
#include "imaging/resample_mode.hpp"
#include "pipeline/decode_input.hpp"
#include "pipeline/job_records.hpp"
#include "support/result.hpp"

namespace tosvik {

inline constexpr const char* exif_unusable_message =
    "EXIFが不正・大きすぎるか、保持に未対応の構造です。撮影情報を削除する設定以外では保存しません";
inline constexpr const char* xmp_unreadable_message =
    "XMPを読み取れないため、撮影情報をすべて保持できません。別形式または情報削除の設定を選んでください";
inline constexpr const char* no_parent_dir_message = "No parent dir";
inline constexpr const char* jpeg_icc_too_large_message =
    "ICCプロファイルがJPEGの保存上限を超えています。別形式を選んでください";
inline constexpr const char* zero_size_limit_message = "サイズ上限は1KB以上にしてください";

// Every size of one file but the last lends the image: it is left exactly as it was.
Status produce_output(std::string_view input_path, const PixelImage& image, std::uint32_t size,
                      ResampleMode resample, OutputFormat output_format, bool format_only, std::uint8_t quality,
                      std::string_view quality_mode, std::uint32_t target_kb, const JpegOptions& jpeg_opts,
                      std::uint8_t png_compression, bool webp_lossless, std::uint8_t avif_speed,
                      MetadataMode metadata_mode, const ImageMetadata& metadata, std::string_view output_stem,
                      OverwritePolicy overwrite_policy);

// The last (or only) size takes the image over and may reuse its buffer.
Status produce_output(std::string_view input_path, PixelImage&& image, std::uint32_t size, ResampleMode resample,
                      OutputFormat output_format, bool format_only, std::uint8_t quality,
                      std::string_view quality_mode, std::uint32_t target_kb, const JpegOptions& jpeg_opts,
                      std::uint8_t png_compression, bool webp_lossless, std::uint8_t avif_speed,
                      MetadataMode metadata_mode, const ImageMetadata& metadata, std::string_view output_stem,
                      OverwritePolicy overwrite_policy);

}  // namespace tosvik
