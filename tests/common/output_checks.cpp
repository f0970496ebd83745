/*
 * Decodes written images with each format's own library and gathers metadata from one exiftool
 * run, so checks do not lean on the converter. decode_with_library picks a decoder by the file's
 * first bytes. Each decoder fills a zeroed rgba8 image and returns nothing when its library
 * reports failure. read_metadata_facts parses exiftool's JSON array and boils each report down to
 * MetadataFacts. turned_clockwise, mirrored and as_displayed apply EXIF orientation to decoded
 * pixels, and run_tool starts tools without a shell and collects their standard output.
 */
#include "common/output_checks.hpp"

#include <avif/avif.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Passed to posix_spawnp so spawned tools inherit the test's environment.
extern char** environ;

namespace tosvik::testing {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration; a file that cannot be
  // opened gives an empty vector, which matches no format.
  return ByteVector((std::istreambuf_iterator<char>(in)), {});
}

PixelImage rgba_image(std::uint32_t width, std::uint32_t height) {
  return PixelImage{width, height, PixelLayout::rgba8, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
}

std::optional<PixelImage> decode_jpeg(const ByteVector& file) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::optional<PixelImage> image;
  // The header gives the size for the buffer; pitch 0 asks for packed rows of width*4 bytes, and
  // the handle is destroyed on every path.
  if (tjDecompressHeader3(handle, file.data(), file.size(), &width, &height, &subsampling, &colorspace) == 0) {
    PixelImage decoded = rgba_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (tjDecompress2(handle, file.data(), file.size(), decoded.u8().data(), width, 0, height, TJPF_RGBA, 0) == 0) {
      image = std::move(decoded);
    }
  }
  tjDestroy(handle);
  return image;
}

std::optional<PixelImage> decode_png(const ByteVector& file) {
  spng_ctx* ctx = spng_ctx_new(0);
  std::optional<PixelImage> image;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_set_png_buffer(ctx, file.data(), file.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    PixelImage decoded = rgba_image(ihdr.width, ihdr.height);
    // Decoding only goes ahead when spng's RGBA8 size equals the width*height*4 buffer, so spng
    // never writes past it.
    if (size == decoded.u8().size() && spng_decode_image(ctx, decoded.u8().data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      image = std::move(decoded);
    }
  }
  spng_ctx_free(ctx);
  return image;
}

std::optional<PixelImage> decode_webp(const ByteVector& file) {
  int width = 0, height = 0;
  // The header check supplies the size; rows are written packed with a stride of width*4.
  if (!WebPGetInfo(file.data(), file.size(), &width, &height)) return std::nullopt;
  PixelImage decoded = rgba_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!WebPDecodeRGBAInto(file.data(), file.size(), decoded.u8().data(), decoded.u8().size(), width * 4)) {
    return std::nullopt;
  }
  return decoded;
}

std::optional<PixelImage> decode_avif(const ByteVector& file) {
  avifImage* image = avifImageCreateEmpty();
  avifDecoder* decoder = avifDecoderCreate();
  std::optional<PixelImage> result;
  // Reading decodes to YUV; avifImageYUVToRGB then converts into the buffer as 8-bit RGBA. Decoder
  // and image are destroyed whether or not this succeeds.
  if (avifDecoderReadMemory(decoder, image, file.data(), file.size()) == AVIF_RESULT_OK) {
    PixelImage decoded = rgba_image(image->width, image->height);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = decoded.u8().data();
    rgb.rowBytes = image->width * 4;
    if (avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) result = std::move(decoded);
  }
  avifDecoderDestroy(decoder);
  avifImageDestroy(image);
  return result;
}

bool starts_with(const ByteVector& file, std::string_view prefix, std::size_t at = 0) {
  // The size test comes first, so a short file never reads past its end.
  return file.size() >= at + prefix.size() && std::memcmp(file.data() + at, prefix.data(), prefix.size()) == 0;
}

template <class T>
std::optional<T> number_at(const nlohmann::json& report, const char* key) {
  const auto found = report.find(key);
  // Absent keys and non-numbers both give nothing; -n makes exiftool report numbers rather than
  // printed text.
  if (found == report.end() || !found->is_number()) return std::nullopt;
  return found->get<T>();
}

bool has_key_with_prefix(const nlohmann::json& report, std::string_view prefix) {
  for (const auto& item : report.items()) {
    // -G1 gives keys as "Group:Tag", so a group prefix matches any tag in that group.
    if (item.key().starts_with(prefix)) return true;
  }
  return false;
}

MetadataFacts facts_from_report(const nlohmann::json& report) {
  MetadataFacts facts;
  if (const auto size = report.find("Composite:ImageSize"); size != report.end() && size->is_string()) {
    // If the text does not hold two numbers, the unread sizes stay 0.
    std::sscanf(size->get<std::string>().c_str(), "%u %u", &facts.width, &facts.height);
  }
  facts.orientation = number_at<int>(report, "IFD0:Orientation");
  facts.has_gps = has_key_with_prefix(report, "GPS:");
  facts.has_exif = has_key_with_prefix(report, "IFD0:") || has_key_with_prefix(report, "ExifIFD:");
  facts.has_xmp = has_key_with_prefix(report, "XMP-");
  facts.xmp_width = number_at<std::uint32_t>(report, "XMP-exif:ExifImageWidth");
  facts.xmp_height = number_at<std::uint32_t>(report, "XMP-exif:ExifImageHeight");
  facts.xmp_orientation = number_at<int>(report, "XMP-tiff:Orientation");
  // Objects iterate in key order, so when several groups hold a ProfileDescription, the last key
  // in that order wins.
  for (const auto& item : report.items()) {
    if (item.key().ends_with(":ProfileDescription") && item.value().is_string()) {
      facts.icc_description = item.value().get<std::string>();
    }
  }
  for (const char* key : {"ExifTool:Error", "ExifTool:Warning"}) {
    // Warning is looked up after Error and replaces it when both are present; dump keeps the JSON
    // form, quotes included.
    if (const auto found = report.find(key); found != report.end()) facts.error = found->dump();
  }
  return facts;
}

}  // namespace

std::optional<PixelImage> decode_with_library(const std::string& path) {
  const ByteVector file = read_file(path);
  // Tested in order: the JPEG start marker, the PNG signature, a RIFF container with WEBP at
  // offset 8, and an ftyp box at offset 4, which is taken as AVIF.
  if (starts_with(file, "\xFF\xD8")) return decode_jpeg(file);
  if (starts_with(file, "\x89PNG")) return decode_png(file);
  if (starts_with(file, "RIFF") && starts_with(file, "WEBP", 8)) return decode_webp(file);
  if (starts_with(file, "ftyp", 4)) return decode_avif(file);
  return std::nullopt;
}

std::map<std::string, MetadataFacts> read_metadata_facts(const std::vector<std::string>& paths) {
  // -a keeps duplicate tags, -q silences messages, and "--" ends the options so a path starting
  // with '-' is read as a file.
  std::vector<std::string> argv{"exiftool", "-json", "-n", "-G1", "-a", "-q", "--"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const nlohmann::json reports = nlohmann::json::parse(run_tool(argv));
  std::map<std::string, MetadataFacts> facts;
  // exiftool names each report by SourceFile, the path as it was passed in.
  for (const auto& report : reports) facts[report.at("SourceFile").get<std::string>()] = facts_from_report(report);
  return facts;
}

PixelImage turned_clockwise(const PixelImage& image, unsigned quarters) {
  PixelImage turned = image;
  // quarters % 4 means 5 turns act as 1; each pass copies the current image, so source and
  // destination never overlap.
  for (unsigned q = 0; q < quarters % 4; ++q) {
    const PixelImage source = turned;
    const unsigned channels = channel_count(source.layout);
    turned.width = source.height;
    turned.height = source.width;
    // Source row y becomes destination column (height - 1 - y).
    for (std::uint32_t y = 0; y < source.height; ++y) {
      for (std::uint32_t x = 0; x < source.width; ++x) {
        const std::size_t from = (std::size_t{y} * source.width + x) * channels;
        // Source (x, y) lands in row x, column height-1-y: in a 3x2 image the top-left pixel
        // becomes the top-right one of the 2x3 result.
        const std::size_t to = (std::size_t{x} * turned.width + (source.height - 1 - y)) * channels;
        std::memcpy(turned.u8().data() + to, source.u8().data() + from, channels);
      }
    }
  }
  return turned;
}

PixelImage mirrored(const PixelImage& image) {
  PixelImage out = image;
  const unsigned channels = channel_count(image.layout);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t from = (std::size_t{y} * image.width + x) * channels;
      const std::size_t to = (std::size_t{y} * image.width + (image.width - 1 - x)) * channels;
      std::memcpy(out.u8().data() + to, image.u8().data() + from, channels);
    }
  }
  return out;
}

PixelImage as_displayed(const PixelImage& decoded, int orientation) {
  // Orientation 1 and any value outside 2..8 return the pixels unchanged; 5 and 7 mirror after one
  // and three quarter turns.
  switch (orientation) {
    case 2: return mirrored(decoded);
    case 3: return turned_clockwise(decoded, 2);
    case 4: return mirrored(turned_clockwise(decoded, 2));
    case 5: return mirrored(turned_clockwise(decoded, 1));
    case 6: return turned_clockwise(decoded, 1);
    case 7: return mirrored(turned_clockwise(decoded, 3));
    case 8: return turned_clockwise(decoded, 3);
    default: return decoded;
  }
}

std::string run_tool(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe, and its copy of the read end is closed;
  // standard error is inherited.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers; the strings in argv outlive the call, and args[0] is
  // looked up on PATH.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string output;
  char buffer[65536];
  // Reads until end of file; a read error also ends the loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a child that did not exit normally throws; a nonzero exit status still returns the
  // collected output.
  if (!WIFEXITED(status)) throw std::runtime_error(argv[0] + " did not finish");
  return output;
}

}  // namespace tosvik::testing
