#pragma once
// One output file of one decoded input at one size: metadata checks, upright pixels where the
// output does not carry the EXIF orientation, white background for JPEG, resize, encoding at a
// fixed quality or within a byte limit, metadata into the container, and the write. Either
// exactly one file is written or one error is returned.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "imaging/output_pixels.hpp"
#include "imaging/pixel_image.hpp"
#include "imaging/resample_mode.hpp"
#include "pipeline/decode_input.hpp"
#include "pipeline/job_records.hpp"
#include "pipeline/output_folders.hpp"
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

// The decoded image of one output. Every size of a file but the last lends it, and it is left
// exactly as it was: read in place until a step must change its pixels, and only then copied.
// The last (or only) size hands it over, and its buffer may be reused. Made from either without
// a cast, so each caller passes the image as it holds it.
class WorkingImage {
 public:
  WorkingImage(const PixelImage& lent) : lent_(&lent) {}
  WorkingImage(PixelImage&& owned) : owned_(std::move(owned)) {}
  WorkingImage(WorkingImage&&) = default;
  WorkingImage(const WorkingImage&) = delete;
  WorkingImage& operator=(const WorkingImage&) = delete;

  const PixelImage& view() const { return owned_ ? *owned_ : *lent_; }
  PixelImage& writable();
  void replace(PixelImage image) { owned_ = std::move(image); }
  Result<OutputPixels> resize(std::uint32_t logical_width, std::uint32_t logical_height, std::uint32_t target,
                              ResampleMode mode);

 private:
  const PixelImage* lent_ = nullptr;
  std::optional<PixelImage> owned_;
};

// Writes into the output folder as `folders` holds it, made when missing.
Status produce_output(std::string_view input_path, WorkingImage image, std::uint32_t size,
                      const OutputSettings& settings, const ImageMetadata& metadata, std::string_view output_stem,
                      OutputFolders& folders);

}  // namespace tosvik
