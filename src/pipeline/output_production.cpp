/*
 * Makes one output file from one decoded image. produce_output checks the metadata guards and
 * turns the pixels by their EXIF orientation when the output will not carry it. It flattens alpha
 * for JPEG, resizes to the target and opens the output folder. It then builds EXIF and XMP that
 * describe the resized pixels, encodes with the format's own metadata insertions and writes the
 * result under the configured overwrite policy. With a file-size limit, the encoder's quality
 * search works to that limit less a reserve for the metadata added after encoding, and the
 * finished file is checked again against the full limit. WorkingImage lends its pixels until a
 * step must change them, and only then takes its own copy.
 */
#include "pipeline/output_production.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "codecs/avif_encoder.hpp"
#include "codecs/jpeg_encoder.hpp"
#include "codecs/png_encoder.hpp"
#include "codecs/webp_encoder.hpp"
#include "imaging/layout_conversion.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resizer.hpp"
#include "metadata/avif_metadata_writer.hpp"
#include "metadata/exif_patch.hpp"
#include "metadata/exif_rebuild.hpp"
#include "metadata/gps_strip.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/jpeg_icc.hpp"
#include "metadata/png_chunks.hpp"
#include "metadata/webp_chunks.hpp"
#include "metadata/xmp_rewrite.hpp"
#include "pipeline/output_naming.hpp"
#include "pipeline/quality_search.hpp"
#include "support/file_names.hpp"

namespace tosvik {
namespace {

// The most a JPEG can carry: 255 APP2 segments of 65,519 profile bytes each.
constexpr std::uint64_t kMaxJpegIccBytes = std::uint64_t{max_jpeg_icc_chunk_data} * max_jpeg_icc_chunks;
// Counted once for each APP2 segment the profile is split into, in the JPEG reserve.
constexpr std::uint64_t kJpegIccSegmentOverhead = 18;
// Added to the AVIF reserve only when a profile is present; the next constant is added likewise
// for XMP.
constexpr std::uint64_t kAvifIccOverhead = 64;
constexpr std::uint64_t kAvifXmpOverhead = 256;

// The size the resize fits to: the decoded size, or the metadata's source size when it has one,
// swapped by quarter turns.
struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Unusable EXIF fails every mode that keeps metadata; unreadable XMP fails only in `all`, the only
// mode that writes XMP.
Status check_metadata_guards(MetadataMode mode, const ImageMetadata& metadata) {
  if (mode != MetadataMode::none && metadata.exif_unusable) {
    return fail(exif_unusable_message, metadata.exif_unusable_cause);
  }
  if (mode == MetadataMode::all && metadata.xmp_unreadable) return fail(xmp_unreadable_message);
  return {};
}

// The EXIF orientation the pixels must be turned by, when the output will not carry it.
std::optional<std::uint16_t> orientation_to_apply(const ImageMetadata& metadata, MetadataMode mode,
                                                  OutputFormat format) {
  // The pixels stay as they are when orientation was already applied, when a JPEG keeps metadata
  // (its EXIF keeps the tag), or when the EXIF is too short to hold a payload.
  if (metadata.orientation_applied) return std::nullopt;
  if (mode != MetadataMode::none && format == OutputFormat::jpeg) return std::nullopt;
  if (!metadata.exif || metadata.exif->size() < kExifPayloadOffset) return std::nullopt;
  return exif_orientation(ByteSpan(*metadata.exif).subspan(kExifPayloadOffset));
}

// Values 2 to 8 change the pixels; 1 and any unknown value leave them and the logical size
// untouched, because the default case returns before the swap.
void apply_exif_orientation(WorkingImage& image, LogicalSize& logical, std::uint16_t orientation) {
  if (orientation == 1) return;
  PixelImage& pixels = image.writable();
  switch (orientation) {
    case 2: flip_left_right(pixels); break;
    case 3: rotate_180(pixels); break;
    case 4: flip_top_bottom(pixels); break;
    // The comma operator runs the turn before the flip; the reverse order would give a different
    // image.
    case 5: rotate_cw_90(pixels), flip_left_right(pixels); break;
    case 6: rotate_cw_90(pixels); break;
    case 7: rotate_cw_270(pixels), flip_left_right(pixels); break;
    case 8: rotate_cw_270(pixels); break;
    default: return;
  }
  // Orientations 5 to 8 include a quarter turn, so for example a 4000x3000 source with orientation
  // 6 fits as 3000x4000.
  if (orientation >= 5) std::swap(logical.width, logical.height);
}

// JPEG has no alpha. RGBA8 is flattened onto white directly, and any other layout with alpha is
// converted to RGBA8 first.
void flatten_alpha_for_jpeg(WorkingImage& image) {
  const PixelImage& current = image.view();
  if (!has_alpha(current.layout)) return;
  if (current.layout == PixelLayout::rgba8) {
    image.replace(flatten_onto_white(current));
  } else {
    image.replace(flatten_onto_white(convert_to_rgba8(current)));
  }
}

// The EXIF and XMP segments this output carries, already describing its pixels.
struct PreparedMetadata {
  std::optional<Bytes> exif_segment;
  std::optional<Bytes> xmp_segment;
};

Result<PreparedMetadata> prepare_metadata(const ImageMetadata& metadata, MetadataMode mode, OutputFormat format,
                                          const OutputPixels& pixels) {
  // True when the pixels were turned or the decoder already turned them, so the kept tag must not
  // turn them a second time; a JPEG that keeps metadata keeps its tag.
  const bool reset_orientation = format != OutputFormat::jpeg || metadata.orientation_applied;
  PreparedMetadata prepared;
  // EXIF is kept in every mode but `none`. For `strip_gps` the GPS data goes first, and the patch
  // then writes the resized width and height.
  if (mode != MetadataMode::none && metadata.exif) {
    std::optional<Bytes> without_gps;
    if (mode == MetadataMode::strip_gps) {
      auto stripped = strip_exif_gps(*metadata.exif);
      if (!stripped) return fail(std::move(stripped).error());
      without_gps = std::move(*stripped);
    }
    auto patched = patch_exif_segment(without_gps ? ByteSpan(*without_gps) : ByteSpan(*metadata.exif), pixels.width,
                                      pixels.height, reset_orientation, metadata.converted);
    if (!patched) return fail(std::move(patched).error());
    prepared.exif_segment = std::move(*patched);
  }
  // XMP is written only in `all`, with the same size and orientation rewrite as the EXIF.
  if (mode == MetadataMode::all && metadata.xmp) {
    auto rewritten =
        rewrite_jpeg_xmp_segment(*metadata.xmp, pixels.width, pixels.height, reset_orientation, metadata.converted);
    if (!rewritten) return fail(std::move(rewritten).error());
    prepared.xmp_segment = std::move(*rewritten);
  }
  return prepared;
}

// What PNG, WebP and AVIF containers take: the TIFF data and the bare XMP packet.
struct MetadataPayloads {
  std::optional<ByteSpan> exif;
  std::optional<ByteSpan> xmp;
};

// The payloads are views into `prepared`, which must outlive them. A segment shorter than the
// payload offset, or one without the XMP identifier, gives no payload.
MetadataPayloads payload_views(const PreparedMetadata& prepared) {
  MetadataPayloads payloads;
  if (prepared.exif_segment && prepared.exif_segment->size() >= kExifPayloadOffset) {
    payloads.exif = ByteSpan(*prepared.exif_segment).subspan(kExifPayloadOffset);
  }
  if (prepared.xmp_segment && has_xmp_identifier(*prepared.xmp_segment)) {
    payloads.xmp = ByteSpan(*prepared.xmp_segment).subspan(kXmpPayloadOffset);
  }
  return payloads;
}

// Only a buffer of exactly 4 bytes per pixel is scanned, at every fourth byte from index 3 (a 2x2
// image checks 3, 7, 11 and 15). Any other size counts as opaque.
bool has_visible_transparency(const OutputPixels& pixels) {
  if (pixels.pixels.size() != std::uint64_t{pixels.width} * pixels.height * 4) return false;
  for (std::size_t i = 3; i < pixels.pixels.size(); i += 4) {
    if (pixels.pixels[i] != 255) return true;
  }
  return false;
}

// The byte limit the quality search works to, when it runs.
using SearchLimit = std::optional<std::uint64_t>;

// PNG never searches, and lossless WebP does not either, so the reserve and search paths see only
// JPEG, lossy WebP and AVIF.
bool format_allows_search(OutputFormat format, bool webp_lossless) {
  switch (format) {
    case OutputFormat::jpeg:
    case OutputFormat::avif: return true;
    case OutputFormat::webp: return !webp_lossless;
    case OutputFormat::png: return false;
  }
  return false;
}

std::optional<ByteSpan> icc_view(const ImageMetadata& metadata) {
  if (!metadata.icc_profile) return std::nullopt;
  return ByteSpan(*metadata.icc_profile);
}

std::uint64_t segment_length(const std::optional<Bytes>& segment) { return segment ? segment->size() : 0; }

WebpMetadata webp_metadata(const ImageMetadata& metadata, const MetadataPayloads& payloads) {
  return {icc_view(metadata), payloads.exif, payloads.xmp};
}

// Bytes kept free below the limit for what is added to the encoder's output.
std::uint64_t metadata_reserve(OutputFormat format, const ImageMetadata& metadata, const PreparedMetadata& prepared,
                               const MetadataPayloads& payloads, const OutputPixels& pixels) {
  const std::uint64_t icc = metadata.icc_profile ? metadata.icc_profile->size() : 0;
  switch (format) {
    case OutputFormat::jpeg: {
      const std::uint64_t icc_segments = (icc + max_jpeg_icc_chunk_data - 1) / max_jpeg_icc_chunk_data;
      return icc + kJpegIccSegmentOverhead * icc_segments + segment_length(prepared.exif_segment) +
             segment_length(prepared.xmp_segment);
    }
    case OutputFormat::webp:
      return webp_search_reserve(webp_metadata(metadata, payloads), has_visible_transparency(pixels));
    case OutputFormat::avif: {
      std::uint64_t reserve = 0;
      if (metadata.icc_profile) reserve += icc + kAvifIccOverhead;
      if (payloads.xmp) reserve += payloads.xmp->size() + kAvifXmpOverhead;
      return reserve;
    }
    case OutputFormat::png: return 0;
  }
  return 0;
}

// The search receives the pixel buffer without it being moved, while a fixed quality moves the
// buffer into the encoder.
Result<Bytes> encode_jpeg_output(OutputPixels pixels, const OutputSettings& settings, SearchLimit search_limit,
                                 const ImageMetadata& metadata, const PreparedMetadata& prepared) {
  auto encoded =
      search_limit
          ? search_jpeg_quality(pixels.pixels, pixels.width, pixels.height, *search_limit, settings.jpeg_opts)
          : encode_jpeg(std::move(pixels.pixels), pixels.width, pixels.height, settings.quality, settings.jpeg_opts);
  if (!encoded) return encoded;
  Bytes jpeg = std::move(*encoded);
  // Each insertion goes right after SOI, so the last one inserted ends up first.
  if (metadata.icc_profile) jpeg = insert_jpeg_icc_segments(jpeg, *metadata.icc_profile);
  if (prepared.exif_segment) jpeg = insert_jpeg_segment(std::move(jpeg), *prepared.exif_segment);
  if (prepared.xmp_segment) jpeg = insert_jpeg_segment(std::move(jpeg), *prepared.xmp_segment);
  return jpeg;
}

Result<Bytes> encode_png_output(OutputPixels pixels, const OutputSettings& settings, const ImageMetadata& metadata,
                                const MetadataPayloads& payloads) {
  auto png = encode_png(std::move(pixels.pixels), pixels.width, pixels.height, settings.png_opts.compression,
                        icc_view(metadata));
  if (!png) return png;
  return insert_png_metadata_chunks(std::move(*png), metadata.png_color_chunks, payloads.exif, payloads.xmp);
}

Result<Bytes> encode_webp_output(OutputPixels pixels, const OutputSettings& settings, SearchLimit search_limit,
                                 const ImageMetadata& metadata, const MetadataPayloads& payloads) {
  // Transparency and size are read before the buffer is moved into the encoder, which would leave
  // `pixels` empty.
  const bool transparency = has_visible_transparency(pixels);
  const std::uint32_t width = pixels.width;
  const std::uint32_t height = pixels.height;
  // The search passes false for lossless because it only runs for lossy WebP.
  auto webp = search_limit
                  ? search_webp_quality(pixels.pixels, width, height, *search_limit, false)
                  : encode_webp(std::move(pixels.pixels), width, height, settings.quality, settings.webp_opts.lossless);
  if (!webp) return webp;
  return write_webp_file(std::move(*webp), width, height, transparency, webp_metadata(metadata, payloads));
}

Result<Bytes> encode_avif_output(OutputPixels pixels, const OutputSettings& settings, SearchLimit search_limit,
                                 const ImageMetadata& metadata, const MetadataPayloads& payloads) {
  // EXIF goes in through the encoder, while ICC and XMP are inserted afterwards, which is why the
  // AVIF reserve counts only those two.
  auto avif = search_limit ? search_avif_quality(pixels.pixels, pixels.width, pixels.height, *search_limit,
                                                 settings.avif_opts.speed, payloads.exif)
                           : encode_avif(std::move(pixels.pixels), pixels.width, pixels.height, settings.quality,
                                         settings.avif_opts.speed, payloads.exif);
  if (!avif) return avif;
  auto with_icc = insert_avif_icc_property(std::move(*avif), icc_view(metadata));
  if (!with_icc) return with_icc;
  return insert_avif_xmp_item(std::move(*with_icc), payloads.xmp);
}

Result<Bytes> encode_with_metadata(OutputPixels pixels, const OutputSettings& settings, SearchLimit search_limit,
                                   const ImageMetadata& metadata, const PreparedMetadata& prepared,
                                   const MetadataPayloads& payloads) {
  switch (settings.output_format) {
    case OutputFormat::jpeg: return encode_jpeg_output(std::move(pixels), settings, search_limit, metadata, prepared);
    case OutputFormat::png: return encode_png_output(std::move(pixels), settings, metadata, payloads);
    case OutputFormat::webp: return encode_webp_output(std::move(pixels), settings, search_limit, metadata, payloads);
    case OutputFormat::avif: return encode_avif_output(std::move(pixels), settings, search_limit, metadata, payloads);
  }
  // Reached by no listed format; it answers a value outside the enum.
  return fail("unknown output format");
}

}  // namespace

// The first call copies the lent image; later calls return the same copy.
PixelImage& WorkingImage::writable() {
  if (!owned_) owned_ = *lent_;
  return *owned_;
}

// An owned copy is moved into the resizer and left moved-from, so each WorkingImage resizes once;
// a lent image is passed as is.
Result<OutputPixels> WorkingImage::resize(std::uint32_t logical_width, std::uint32_t logical_height,
                                          std::uint32_t target, ResampleMode mode) {
  if (owned_) return resize_to_fit(std::move(*owned_), logical_width, logical_height, target, mode);
  return resize_to_fit(*lent_, logical_width, logical_height, target, mode);
}

Status produce_output(std::string_view input_path, WorkingImage image, std::uint32_t size,
                      const OutputSettings& settings, const ImageMetadata& metadata, std::string_view output_stem,
                      OutputFolders& folders) {
  const MetadataMode mode = settings.keep_metadata;
  const OutputFormat format = settings.output_format;
  // Both checks fail before any pixel work; an input without a parent folder has nowhere to put
  // its output folder.
  if (auto guards = check_metadata_guards(mode, metadata); !guards) return guards;
  if (!path_parent(input_path)) return fail(no_parent_dir_message);

  LogicalSize logical{image.view().width, image.view().height};
  if (metadata.source_size) logical = {metadata.source_size->width, metadata.source_size->height};
  if (auto orientation = orientation_to_apply(metadata, mode, format)) {
    apply_exif_orientation(image, logical, *orientation);
  }
  if (format == OutputFormat::jpeg) flatten_alpha_for_jpeg(image);

  // Format-only runs target the longer side of the current pixels, so the image keeps its size.
  const std::uint32_t target = settings.format_only ? std::max(image.view().width, image.view().height) : size;
  auto pixels = image.resize(logical.width, logical.height, target, settings.resample);
  if (!pixels) return fail(std::move(pixels).error());

  // The folder is opened before encoding, so a folder failure costs no encode.
  auto folder = folders.made(planned_output_folder(input_path, size, format, settings.format_only));
  if (!folder) return fail(std::move(folder).error());
  // A profile larger than 255 APP2 segments can hold cannot go into a JPEG.
  if (format == OutputFormat::jpeg && metadata.icc_profile && metadata.icc_profile->size() > kMaxJpegIccBytes) {
    return fail(jpeg_icc_too_large_message);
  }

  auto prepared = prepare_metadata(metadata, mode, format, *pixels);
  if (!prepared) return fail(std::move(prepared).error());
  const MetadataPayloads payloads = payload_views(*prepared);

  const bool search = settings.quality_mode == QualityMode::filesize &&
                      format_allows_search(format, settings.webp_opts.lossless);
  // The limit is widened to 64 bits before multiplying by 1024.
  const std::uint64_t byte_limit = std::uint64_t{settings.target_kb} * 1024;
  if (search && byte_limit == 0) return fail(zero_size_limit_message);
  SearchLimit search_limit;
  if (search) {
    const std::uint64_t reserve = metadata_reserve(format, metadata, *prepared, payloads, *pixels);
    // For example, 50 KB is 51,200 bytes; a 20,000-byte reserve leaves the search 31,200. A
    // reserve at or above the limit leaves 1, the smallest target.
    search_limit = reserve < byte_limit ? byte_limit - reserve : 1;
  }

  auto file = encode_with_metadata(std::move(*pixels), settings, search_limit, metadata, *prepared, payloads);
  if (!file) return fail(std::move(file).error());
  // The search limit covers only the encoder's output, so the whole file, metadata included, is
  // checked against the full limit.
  if (search && file->size() > byte_limit) {
    return fail(fmt::format("指定のサイズ上限（{}KB）に収まりません。上限を増やすか画像寸法を小さくしてください",
                            settings.target_kb));
  }
  return write_output_file(*folder, output_file_name(output_stem, format), *file, settings.overwrite_policy);
}

}  // namespace tosvik
