/*
 * Maps each input file extension to a table entry of plain function pointers: a container check, a
 * CMYK refusal, a metadata gatherer, a header size reader and a decoder. input_format_of picks the
 * entry once from the extension, and the caller runs the steps in the struct's order over the
 * file's bytes. Metadata is carried in ContainerMetadata as complete APP1 segments; a check can
 * fill it, and gather_metadata then adds to it. Decoders get a DecodeSource and may free the
 * shared bytes before decoding.
 */
#include "codecs/input_formats.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "codecs/avif_decoder.hpp"
#include "codecs/heif_decoder.hpp"
#include "codecs/image_decoder.hpp"
#include "codecs/image_file.hpp"
#include "codecs/jpeg_scaled_decode.hpp"
#include "codecs/turbojpeg_decompress.hpp"
#include "metadata/fourcc.hpp"
#include "metadata/isobmff.hpp"
#include "metadata/jpeg_app1.hpp"
#include "metadata/tiff_photometric.hpp"
#include "metadata/webp_chunks.hpp"
#include "support/file_names.hpp"

namespace tosvik {
namespace {

// The trailing NUL is part of the 18 bytes, so the match is on the whole PNG iTXt keyword, which
// is NUL-terminated, and not on a longer keyword that merely begins with it.
constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp\0", 18};

Result<ContainerMetadata> check_png(ByteSpan data) {
  auto chunks = parse_png_chunks(data);
  if (!chunks) return fail(chunks.error());
  ContainerMetadata found;
  // An eXIf chunk without data holds no EXIF; the file is one without.
  found.exif_present = std::any_of(chunks->begin(), chunks->end(), [](const PngChunkRef& chunk) {
    return chunk.chunk_type == fourcc("eXIf") && !chunk.data.empty();
  });
  found.xmp_present = png_has_xmp_chunk(*chunks);
  return found;
}

Result<ContainerMetadata> check_isobmff(ByteSpan data) {
  // The pixel limit is checked before any metadata is read, and its error fails the file.
  if (auto limit = check_heif_pixel_limit(data); !limit) return fail(limit.error());
  auto exif = heif_has_metadata_item(data, false);
  if (!exif) return fail(exif.error());
  auto xmp = heif_has_metadata_item(data, true);
  if (!xmp) return fail(xmp.error());
  ContainerMetadata found;
  found.exif_present = *exif;
  found.xmp_present = *xmp;
  auto packet = read_heif_xmp(data);
  if (!packet) return fail(packet.error());
  // Only a packet that is actually present becomes a segment; an absent one leaves xmp empty.
  if (*packet) found.xmp = build_xmp_app1_segment(**packet);
  return found;
}

Result<ContainerMetadata> check_webp(ByteSpan data) {
  auto chunk = find_webp_chunk(data, fourcc("XMP "));
  if (!chunk) return fail(chunk.error());
  ContainerMetadata found;
  found.xmp_present = chunk->has_value();
  // The chunk lookup yields an optional chunk, so an error and an absent chunk are told apart.
  if (*chunk) found.xmp = build_xmp_app1_segment(**chunk);
  return found;
}

// EXIF that is there but cannot be kept marks the file as holding EXIF without a segment, with
// the reason, so that it never passes for a file without EXIF.
void take_container_exif(Result<std::optional<Bytes>> exif, ContainerMetadata& found) {
  if (!exif) {
    found.exif_present = true;
    // The message is moved out because the Result is a by-value parameter and is not needed
    // afterwards.
    found.exif_refusal = std::move(exif.error().message);
    return;
  }
  found.exif = std::move(*exif);
}

// A TIFF's EXIF is the photo metadata among its own fields, so the segment is found with the
// check.
Result<ContainerMetadata> check_tiff(ByteSpan data) {
  ContainerMetadata found;
  // TIFF has no gather step, so this is the only place its EXIF is taken.
  take_container_exif(exif_app1_from_container(data), found);
  return found;
}

// The JPEG header as libjpeg-turbo reads it; nothing when it cannot.
std::optional<TurboJpegDecompressor> read_jpeg_header_fields(ByteSpan data) {
  auto decompressor = TurboJpegDecompressor::init();
  // Either an init failure or an unreadable header gives nothing; callers then treat the header as
  // unknown.
  if (!decompressor || !decompressor->decompress_header(data)) return std::nullopt;
  return std::move(*decompressor);
}

Status refuse_cmyk_jpeg(ByteSpan data) {
  auto header = read_jpeg_header_fields(data);
  // A JPEG whose header cannot be read is not refused here; any failure surfaces later, when it is
  // decoded.
  if (header && (header->colorspace() == JpegColorspace::cmyk || header->colorspace() == JpegColorspace::ycck)) {
    return fail("CMYK JPEGは色変換せずスキップします");
  }
  return {};
}

Status refuse_cmyk_tiff(ByteSpan data) {
  // The Separated photometric interpretation is TIFF's value for ink separations such as CMYK.
  if (probe_tiff_photometric(data) == kPhotometricSeparated) return fail("CMYK TIFFは色変換せずスキップします");
  return {};
}

void gather_jpeg_segments(ByteSpan data, ContainerMetadata& found) {
  JpegMetadata segments = scan_jpeg_metadata_segments(data);
  found.exif = std::move(segments.exif_segment);
  found.xmp = std::move(segments.xmp_segment);
}

void gather_png_chunks(ByteSpan data, ContainerMetadata& found) {
  // PNG keeps EXIF and XMP in chunks, so both are rebuilt as APP1 segments here.
  found.exif = png_exif_to_app1(data);
  found.xmp = png_xmp_to_app1(data);
}

// WebP, AVIF/HEIF and anything else: the EXIF the container holds; XMP, where a container has
// it, came with the container check.
void gather_container_exif(ByteSpan data, ContainerMetadata& found) {
  take_container_exif(exif_app1_from_container(data), found);
}

std::optional<ImageDimensions> jpeg_header_size(ByteSpan data) {
  auto header = read_jpeg_header_fields(data);
  if (!header) return std::nullopt;
  return ImageDimensions{header->width(), header->height()};
}

Result<PixelImage> decode_jpeg_source(DecodeSource source) {
  return decode_jpeg_input(source.data, source.allow_scaled_decode, source.target_long_edge);
}

// Read again from the path after the bytes are freed, so that the bytes and the pixels are
// never held together.
Result<PixelImage> decode_tiff_source(DecodeSource source) {
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  Bytes().swap(source.data);
  return decode_tiff(source.path);
}

Result<PixelImage> decode_avif_source(DecodeSource source) { return decode_avif(source.data); }

// libheif reads from the path, so the bytes in the source go unused.
Result<PixelImage> decode_heif_source(DecodeSource source) { return decode_heif_file(source.path); }

// Moving the bytes lets the PNG decoder take them over; see decode_image(Bytes&&).
Result<PixelImage> decode_general_source(DecodeSource source) { return decode_image(std::move(source.data)); }

constexpr std::array<std::string_view, 2> kJpegExtensions = {"jpg", "jpeg"};
constexpr std::array<std::string_view, 1> kPngExtensions = {"png"};
constexpr std::array<std::string_view, 2> kTiffExtensions = {"tif", "tiff"};
constexpr std::array<std::string_view, 1> kWebpExtensions = {"webp"};
constexpr std::array<std::string_view, 1> kAvifExtensions = {"avif"};
constexpr std::array<std::string_view, 2> kHeifExtensions = {"heic", "heif"};

// libheif turns HEIC/HEIF pixels upright just as the AVIF decoder does.
constexpr InputFormat kInputFormats[] = {
    {.kind = InputKind::jpeg,
     .extensions = kJpegExtensions,
     .refuse = refuse_cmyk_jpeg,
     .gather_metadata = gather_jpeg_segments,
     .source_size = jpeg_header_size,
     .decode = decode_jpeg_source},
    {.kind = InputKind::png,
     .extensions = kPngExtensions,
     .check_container = check_png,
     .gather_metadata = gather_png_chunks,
     .decode = decode_general_source},
    {.kind = InputKind::tiff,
     .extensions = kTiffExtensions,
     .check_container = check_tiff,
     .refuse = refuse_cmyk_tiff,
     .decode = decode_tiff_source},
    {.kind = InputKind::webp,
     .extensions = kWebpExtensions,
     .check_container = check_webp,
     .gather_metadata = gather_container_exif,
     .decode = decode_general_source},
    {.kind = InputKind::avif,
     .extensions = kAvifExtensions,
     .check_container = check_isobmff,
     .gather_metadata = gather_container_exif,
     .orientation_applied = true,
     .decode = decode_avif_source},
    {.kind = InputKind::heif,
     .extensions = kHeifExtensions,
     .check_container = check_isobmff,
     .gather_metadata = gather_container_exif,
     .orientation_applied = true,
     .decode = decode_heif_source},
};

// Any unclaimed extension gets the general decoder with only EXIF gathering, and neither a
// container check nor a refusal.
constexpr InputFormat kOtherFormat = {
    .kind = InputKind::other, .gather_metadata = gather_container_exif, .decode = decode_general_source};

}  // namespace

const InputFormat& input_format_of(std::string_view path) {
  // The first entry listing the extension wins; no extension appears in two entries, so order does
  // not matter.
  const std::string extension = dispatch_extension(path);
  for (const InputFormat& format : kInputFormats) {
    if (std::ranges::find(format.extensions, extension) != format.extensions.end()) return format;
  }
  return kOtherFormat;
}

bool png_has_xmp_chunk(std::span<const PngChunkRef> chunks) {
  return std::any_of(chunks.begin(), chunks.end(), [](const PngChunkRef& chunk) {
    // The length check comes first, so memcmp never reads past a short chunk.
    return chunk.chunk_type == fourcc("iTXt") && chunk.data.size() >= kXmpKeyword.size() &&
           std::memcmp(chunk.data.data(), kXmpKeyword.data(), kXmpKeyword.size()) == 0;
  });
}

Result<PixelImage> decode_tiff(const std::string& path) {
  auto file = ImageFile::open(path);
  // Each stage puts its own prefix in front of the inner message, so the text shows whether
  // opening, recognising or decoding failed.
  if (!file) return fail(fmt::format("TIFF を開けません: {}", file.error().message));
  auto format = file->detect_format();
  if (!format) return fail(fmt::format("TIFF 形式を判定できません: {}", format.error().message));
  auto image = decode_image_file(*file, *format);
  if (!image) return fail(fmt::format("TIFF のデコードに失敗しました: {}", image.error().message));
  return image;
}

}  // namespace tosvik
