#include "pipeline/decode_input.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "codecs/avif_decoder.hpp"
#include "codecs/image_decoder.hpp"
#include "codecs/image_file.hpp"
#include "codecs/jpeg_scaled_decode.hpp"
#include "codecs/turbojpeg_decompress.hpp"
#include "color/color_info.hpp"
#include "color/color_probes.hpp"
#include "metadata/exif_rebuild.hpp"
#include "metadata/fourcc.hpp"
#include "metadata/isobmff.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/webp_chunks.hpp"
#include "pipeline/memory_budget.hpp"
#include "platform/heif_decoder.hpp"
#include "support/file_names.hpp"
#include "support/utf8.hpp"

namespace tosvik {
namespace {

constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp\0", 18};

bool is_jpeg(const std::string& extension) { return extension == "jpg" || extension == "jpeg"; }
bool is_tiff(const std::string& extension) { return extension == "tif" || extension == "tiff"; }
bool is_heif(const std::string& extension) { return extension == "heic" || extension == "heif"; }
bool is_isobmff(const std::string& extension) { return extension == "avif" || is_heif(extension); }

// What the container says is there, before the segments are extracted.
struct ContainerMarks {
  bool exif_present = false;
  bool xmp_present = false;
  std::optional<Bytes> xmp_segment;
};

Result<ContainerMarks> check_container(const std::string& extension, ByteSpan data) {
  ContainerMarks marks;
  if (extension == "png") {
    auto chunks = parse_png_chunks(data);
    if (!chunks) return fail(chunks.error());
    marks.exif_present = std::any_of(chunks->begin(), chunks->end(),
                                     [](const PngChunkRef& chunk) { return chunk.chunk_type == fourcc("eXIf"); });
    marks.xmp_present = png_has_xmp_chunk(*chunks);
  } else if (is_isobmff(extension)) {
    if (auto limit = check_heif_pixel_limit(data); !limit) return fail(limit.error());
    auto exif = heif_has_metadata_item(data, false);
    if (!exif) return fail(exif.error());
    auto xmp = heif_has_metadata_item(data, true);
    if (!xmp) return fail(xmp.error());
    marks.exif_present = *exif;
    marks.xmp_present = *xmp;
    auto packet = read_heif_xmp(data);
    if (!packet) return fail(packet.error());
    if (*packet) marks.xmp_segment = build_xmp_app1_segment(**packet);
  } else if (extension == "webp") {
    auto chunk = find_webp_chunk(data, fourcc("XMP "));
    if (!chunk) return fail(chunk.error());
    marks.xmp_present = chunk->has_value();
  } else if (is_tiff(extension)) {
    // A TIFF's own fields are its EXIF; when the rebuild cannot keep them all it gives no
    // segment, and that must not pass for a file without EXIF.
    marks.exif_present = has_fields_beyond_layout(data);
  }
  return marks;
}

// The JPEG header as libjpeg-turbo reads it; nothing when it cannot.
std::optional<TurboJpegDecompressor> read_jpeg_header_fields(ByteSpan data) {
  auto decompressor = TurboJpegDecompressor::init();
  if (!decompressor || !decompressor->decompress_header(data)) return std::nullopt;
  return std::move(*decompressor);
}

Status refuse_cmyk(const std::string& extension, ByteSpan data) {
  if (is_jpeg(extension)) {
    auto header = read_jpeg_header_fields(data);
    if (header && (header->colorspace() == JpegColorspace::cmyk || header->colorspace() == JpegColorspace::ycck)) {
      return fail("CMYK JPEGは色変換せずスキップします");
    }
  } else if (is_tiff(extension)) {
    if (probe_tiff_photometric(data) == std::optional<std::uint16_t>(5)) return fail("CMYK TIFFは色変換せずスキップします");
  }
  return {};
}

// The EXIF and XMP segments of the file, by container.
Status gather_metadata(const std::string& extension, ByteSpan data, ContainerMarks& marks, ImageMetadata& metadata) {
  if (is_jpeg(extension)) {
    JpegMetadata segments = scan_jpeg_metadata_segments(data);
    metadata.exif = std::move(segments.exif_segment);
    metadata.xmp = std::move(segments.xmp_segment);
  } else if (is_tiff(extension)) {
    metadata.exif = exif_app1_from_container(data);
  } else if (extension == "png") {
    metadata.exif = png_exif_to_app1(data);
    metadata.xmp = png_xmp_to_app1(data);
  } else if (extension == "webp") {
    metadata.exif = exif_app1_from_container(data);
    auto chunk = find_webp_chunk(data, fourcc("XMP "));
    if (!chunk) return fail(chunk.error());
    if (*chunk) metadata.xmp = build_xmp_app1_segment(**chunk);
  } else {
    metadata.exif = exif_app1_from_container(data);
    metadata.xmp = std::move(marks.xmp_segment);
  }
  return {};
}

bool names_wide_gamut(const ImageMetadata& metadata) {
  if (metadata.icc_profile) return has_wide_gamut_name(*metadata.icc_profile);
  if (metadata.derived_profile) return has_wide_gamut_name(*metadata.derived_profile);
  return false;
}

Result<PixelImage> heif_as_image(const std::string& path) {
  auto heif = decode_heif_file(path);
  if (!heif) return fail(heif.error());
  return PixelImage{heif->width, heif->height, PixelLayout::rgb8, std::move(heif->rgb)};
}

// The decoder that suits the extension. TIFF is read again from its path after the file's
// bytes are freed, so that the bytes and the pixels are never held together.
Result<PixelImage> decode_pixels(const std::string& extension, const std::string& path, Bytes& data,
                                 bool allow_scaled_decode, std::uint32_t target_long_edge) {
  if (is_jpeg(extension)) return decode_jpeg_input(data, allow_scaled_decode, target_long_edge);
  if (is_tiff(extension)) {
    Bytes().swap(data);
    return decode_tiff(path);
  }
  if (extension == "avif") return decode_avif(data);
  if (is_heif(extension)) return heif_as_image(path);
  return decode_image(std::move(data));
}

}  // namespace

bool is_tiff_path(const std::string& path) {
  auto name = path_file_name(path);
  if (!name) return false;
  auto extension = raw_extension(*name);
  if (!extension || !is_valid_utf8(*extension)) return false;
  return ascii_iequals(*extension, "tif") || ascii_iequals(*extension, "tiff");
}

bool png_has_xmp_chunk(std::span<const PngChunkRef> chunks) {
  return std::any_of(chunks.begin(), chunks.end(), [](const PngChunkRef& chunk) {
    return chunk.chunk_type == fourcc("iTXt") && chunk.data.size() >= kXmpKeyword.size() &&
           std::memcmp(chunk.data.data(), kXmpKeyword.data(), kXmpKeyword.size()) == 0;
  });
}

Result<PixelImage> decode_tiff(const std::string& path) {
  auto file = ImageFile::open(path);
  if (!file) return fail(fmt::format("TIFF を開けません: {}", file.error().message));
  auto format = file->detect_format();
  if (!format) return fail(fmt::format("TIFF 形式を判定できません: {}", format.error().message));
  auto image = decode_image_file(*file, *format);
  if (!image) return fail(fmt::format("TIFF のデコードに失敗しました: {}", image.error().message));
  return image;
}

Result<DecodedImage> decode_input(const std::string& path, bool allow_scaled_decode, std::uint32_t target_long_edge) {
  const std::string extension = dispatch_extension(path);
  auto data = read_input_file(path);
  if (!data) return fail(data.error());
  auto color = read_color_info(path, *data);
  if (!color) return fail(color.error());
  auto marks = check_container(extension, *data);
  if (!marks) return fail(marks.error());
  if (auto refused = refuse_cmyk(extension, *data); !refused) return fail(refused.error());

  ImageMetadata metadata;
  metadata.png_color_chunks = std::move(color->png_color_chunks);
  metadata.icc_profile = std::move(color->icc_profile);
  metadata.derived_profile = std::move(color->derived_profile);
  if (auto gathered = gather_metadata(extension, *data, *marks, metadata); !gathered) return fail(gathered.error());
  const bool wide_gamut = names_wide_gamut(metadata);
  if (is_jpeg(extension)) {
    if (auto header = read_jpeg_header_fields(*data)) metadata.source_size = ImageDimensions{header->width(), header->height()};
  }
  metadata.exif_unusable = marks->exif_present && !metadata.exif;
  metadata.xmp_unreadable = marks->xmp_present && !metadata.xmp;
  // libheif turns HEIC/HEIF pixels upright just as the AVIF decoder does.
  metadata.orientation_applied = is_isobmff(extension);
  metadata.converted = false;

  auto image = decode_pixels(extension, path, *data, allow_scaled_decode, target_long_edge);
  if (!image) return fail(image.error());
  return DecodedImage{std::move(*image), std::move(metadata), wide_gamut};
}

}  // namespace tosvik
