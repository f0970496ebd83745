/*
 * Opens a TIFF from a stdio file through libtiff client callbacks, then decodes its current
 * directory into a PixelImage. The callbacks read at a position kept in ClientState, and errors
 * are stored there too. decode_tiff_image first asks direct_plan whether the stored samples are 8-
 * or 16-bit unsigned or 32-bit float grey or RGB. If they are, read_samples walks every strip or
 * tile of every plane, copies each sample through place_block and place_sample, and then
 * unpremultiplies associated alpha. Anything else goes through libtiff's RGBA reader in
 * read_through_rgba, which yields 8-bit samples. The callbacks use the ClientState for as long as
 * the TIFF is open, so TiffHandle owns both.
 */
#include "codecs/tiff_decoder.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <optional>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <tiffio.h>

#include "codecs/decode_limits.hpp"
#include "platform/files.hpp"
#include "support/bytes.hpp"

namespace tosvik {

// The handle's client state: where it reads (by position, leaving the caller's stream
// alone) and the last error libtiff reported.
struct TiffHandle::ClientState {
  // Overwritten by every libtiff error, so it holds the most recent one, which last_error hands
  // out.
  std::string last;
  // Set from the caller's FILE by open_file and never closed here, because close_proc does
  // nothing.
  int descriptor = -1;
  // libtiff's current offset. It starts at 0, so reading begins at the file's start whatever the
  // FILE's own offset is.
  std::uint64_t position = 0;
};

namespace {

using ClientState = TiffHandle::ClientState;

// Reads at the tracked position and advances it by the count actually read; a short count reaches
// libtiff as it is. A negative size reads nothing.
tmsize_t read_proc(thandle_t client, void* buffer, tmsize_t size) {
  auto* state = static_cast<ClientState*>(client);
  if (size < 0) return 0;
  const std::size_t got =
      read_at(state->descriptor, {static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)}, state->position);
  state->position += got;
  return static_cast<tmsize_t>(got);
}

// The handle is opened read-only, so any write reports failure with -1.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

// A size that cannot be found counts as 0, so SEEK_END then measures from the file's start.
std::uint64_t file_size(const ClientState& state) { return tosvik::file_size(state.descriptor).value_or(0); }

// SEEK_CUR starts from the tracked position and SEEK_END from the file size; SEEK_SET, or any
// other whence, starts from 0.
toff_t seek_proc(thandle_t client, toff_t offset, int whence) {
  auto* state = static_cast<ClientState*>(client);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = state->position;
  if (whence == SEEK_END) base = file_size(*state);
  auto target = checked_add(base, offset);
  // A target that overflows or passes INT64_MAX fails with -1 and leaves the position unchanged.
  if (!target || *target > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  state->position = *target;
  return state->position;
}

// Closing the TIFF leaves the descriptor open, since the caller owns the FILE.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t client) { return file_size(*static_cast<ClientState*>(client)); }
// Returning 0 declines mapping, so every read goes through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Formats into a fixed 1024-byte buffer, so longer messages are cut short. It prefixes the module
// name when there is one, and returns 1 so that libtiff counts the error as handled.
int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  auto* state = static_cast<TiffHandle::ClientState*>(user_data);
  state->last = module != nullptr && *module != '\0' ? fmt::format("{}: {}", module, text) : std::string(text);
  return 1;
}

// Prefers libtiff's own recorded message to the caller's generic one; the fallback is used only
// when nothing was recorded.
std::string library_text(const std::string& library_error, const char* fallback) {
  return library_error.empty() ? std::string(fallback) : library_error;
}

// Warnings are discarded and do not reach stderr.
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Frees the open options when open_file returns, on every path.
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// TIFFGetFieldDefaulted supplies libtiff's default for tags that have one, and `fallback` applies
// only when even that fails. The value is passed by address, so T must match the tag's stored
// type.
template <class T>
T tag_or(TIFF* tiff, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

// How the stored samples of one pixel map to the decoded layout.
struct Plan {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples_per_pixel = 1, bits = 8, sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  unsigned color_samples = 1;     // 1 grey or 3 RGB
  bool alpha = false;             // the first extra sample
  bool associated_alpha = false;  // colour premultiplied by alpha
  // Chosen by direct_plan from bits, format, colour samples and alpha; its sample type picks which
  // read_samples instantiation runs.
  PixelLayout layout = PixelLayout::gray8;
};

// Full scale of a sample: 1.0 for float and the type's maximum otherwise. Used to invert
// MinIsWhite and to unpremultiply.
template <class T>
constexpr T sample_max() {
  if constexpr (std::is_same_v<T, float>)
    return 1.0f;
  else
    return std::numeric_limits<T>::max();
}

// Copies one stored sample into the decoded picture: colour samples to their channels (grey
// float into R, G and B), the first extra sample to alpha; other extras are dropped.
template <class T>
void place_sample(const Plan& plan, std::vector<T>& out, std::size_t pixel, unsigned stored, T value) {
  const unsigned channels = channel_count(plan.layout);
  T* target = &out[pixel * channels];
  if (stored < plan.color_samples) {
    // MinIsWhite stores 0 as white, so the value is inverted against full scale; for example,
    // 8-bit 30 becomes 225.
    if (plan.photometric == PHOTOMETRIC_MINISWHITE) value = static_cast<T>(sample_max<T>() - value);
    // Grey lands in a layout of three or more channels only for float, because grey 8- and 16-bit
    // layouts have one or two channels.
    if (plan.color_samples == 1 && channels >= 3) {
      target[0] = target[1] = target[2] = value;
    } else {
      // For RGB, `stored` (0 to 2) is the channel index; for grey in a grey layout it is 0.
      target[stored] = value;
    }
  } else if (stored == plan.color_samples && plan.alpha) {
    target[channels - 1] = value;
  }
}

// Copies a block of stored samples (a strip or a tile) at (x0, y0) of `block_width` pixels a
// row into the picture; `plane` is the sample of a separated plane, or -1 for all samples.
template <class T>
void place_block(const Plan& plan, std::vector<T>& out, const std::vector<std::uint8_t>& block, std::uint32_t x0,
                 std::uint32_t y0, std::uint32_t block_width, std::uint32_t block_height, int plane) {
  const unsigned per_pixel = plane < 0 ? plan.samples_per_pixel : 1;
  // Strips and tiles at the right or bottom edge can reach past the image; clamping rows and
  // columns skips that padding.
  const std::uint32_t rows = std::min(block_height, plan.height - y0);
  const std::uint32_t columns = std::min(block_width, plan.width - x0);
  // Offsets still step by the full block width, because padded blocks are stored at full size.
  const std::size_t row_samples = std::size_t{block_width} * per_pixel;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::size_t pixel = std::size_t{y0 + r} * plan.width + x0 + c;
      for (unsigned s = 0; s < per_pixel; ++s) {
        // Byte offset of sample s of pixel c in row r. For example, an 8-bit RGB tile 16 wide
        // gives row_samples 48, so r=1, c=2, s=1 is at (48 + 6 + 1) * 1 = 55.
        const std::size_t at = (r * row_samples + std::size_t{c} * per_pixel + s) * sizeof(T);
        // A block shorter than expected stops the copy, and this block's remaining pixels are left
        // unwritten.
        if (at + sizeof(T) > block.size()) return;
        T value;
        // memcpy avoids an unaligned read of T from the byte buffer.
        std::memcpy(&value, &block[at], sizeof(T));
        // In a separate plane each pixel has one sample, and it is placed as stored sample
        // `plane`.
        place_sample(plan, out, pixel, plane < 0 ? s : static_cast<unsigned>(plane), value);
      }
    }
  }
}

// Divides colour by alpha, rescales it to full range, clamps it, and rounds integers to nearest.
// For example, 8-bit 64 under alpha 128 gives 64 * 255 / 128 = 127.5, stored as 128. Pixels with
// zero alpha are left as they are, and alpha must be the last channel.
template <class T>
void unpremultiply(PixelLayout layout, std::vector<T>& out) {
  const unsigned channels = channel_count(layout);
  for (std::size_t p = 0; p + channels <= out.size(); p += channels) {
    const double alpha = static_cast<double>(out[p + channels - 1]);
    if (alpha <= 0) continue;
    for (unsigned c = 0; c + 1 < channels; ++c) {
      double straight = static_cast<double>(out[p + c]) * static_cast<double>(sample_max<T>()) / alpha;
      straight = std::min(straight, static_cast<double>(sample_max<T>()));
      out[p + c] = std::is_same_v<T, float> ? static_cast<T>(straight) : static_cast<T>(straight + 0.5);
    }
  }
}

template <class T>
Result<PixelImage> read_samples(TIFF* tiff, const std::string& library_error, const Plan& plan) {
  // The size is computed in 64 bits so that width * height * channels cannot wrap before
  // allocate_samples sees it.
  auto out = allocate_samples<T>(std::uint64_t{plan.width} * plan.height * channel_count(plan.layout));
  if (!out) return fail(out.error());
  // Separate planes are read one whole plane after another, each strip or tile holding one sample
  // per pixel.
  const int planes = plan.planar == PLANARCONFIG_SEPARATE ? plan.samples_per_pixel : 1;
  std::vector<std::uint8_t> block;
  if (TIFFIsTiled(tiff)) {
    const auto tile_width = tag_or<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
    const auto tile_height = tag_or<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
    const tmsize_t tile_size = TIFFTileSize(tiff);
    // A zero tile dimension or a non-positive byte size fails before any buffer is made.
    if (tile_width == 0 || tile_height == 0 || tile_size <= 0)
      return fail(library_text(library_error, "TIFF tile size is invalid"));
    // One buffer of TIFFTileSize bytes is reused for every tile.
    auto buffer = allocate_samples<std::uint8_t>(static_cast<std::uint64_t>(tile_size));
    if (!buffer) return fail(buffer.error());
    block = std::move(*buffer);
    for (int p = 0; p < planes; ++p) {
      for (std::uint32_t y = 0; y < plan.height; y += tile_height) {
        for (std::uint32_t x = 0; x < plan.width; x += tile_width) {
          const ttile_t tile = TIFFComputeTile(tiff, x, y, 0, static_cast<tsample_t>(p));
          if (TIFFReadEncodedTile(tiff, tile, block.data(), tile_size) < 0) {
            return fail(library_text(library_error, "TIFF tile cannot be read"));
          }
          // With a single plane, -1 tells place_block that all samples are interleaved.
          place_block(plan, *out, block, x, y, tile_width, tile_height, planes > 1 ? p : -1);
        }
      }
    }
  } else {
    // Clamped to the height: a tag of 1000 on a 300-row image gives a single strip of 300 rows.
    const auto rows_per_strip = std::min(tag_or<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, plan.height), plan.height);
    const tmsize_t strip_size = TIFFStripSize(tiff);
    if (rows_per_strip == 0 || strip_size <= 0) return fail(library_text(library_error, "TIFF strip size is invalid"));
    auto buffer = allocate_samples<std::uint8_t>(static_cast<std::uint64_t>(strip_size));
    if (!buffer) return fail(buffer.error());
    block = std::move(*buffer);
    for (int p = 0; p < planes; ++p) {
      // Each strip starts rows_per_strip rows further on; a last strip that runs past the image is
      // clamped by place_block.
      for (std::uint32_t y = 0; y < plan.height; y += rows_per_strip) {
        const tstrip_t strip = TIFFComputeStrip(tiff, y, static_cast<tsample_t>(p));
        if (TIFFReadEncodedStrip(tiff, strip, block.data(), strip_size) < 0) {
          return fail(library_text(library_error, "TIFF strip cannot be read"));
        }
        place_block(plan, *out, block, 0, y, plan.width, rows_per_strip, planes > 1 ? p : -1);
      }
    }
  }
  // Only associated alpha arrives premultiplied; the picture always holds straight colour.
  if (plan.associated_alpha) unpremultiply(plan.layout, *out);
  return PixelImage{plan.width, plan.height, plan.layout, std::move(*out)};
}

// Whether the stored samples can be copied as they are into one of our layouts.
std::optional<Plan> direct_plan(TIFF* tiff) {
  Plan plan;
  plan.width = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
  plan.height = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
  plan.samples_per_pixel = tag_or<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Missing bit depth defaults to 1, which the checks below refuse.
  plan.bits = tag_or<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  plan.sample_format = tag_or<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  plan.planar = tag_or<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::uint16_t photometric = 0;
  // Without an explicit Photometric tag the plan is refused and the RGBA reader decides.
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return std::nullopt;
  plan.photometric = photometric;
  // Only contiguous 8-bit JPEG-compressed YCbCr qualifies; any other YCbCr falls back to the RGBA
  // reader.
  if (photometric == PHOTOMETRIC_YCBCR && tag_or<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, 0) == COMPRESSION_JPEG &&
      plan.planar == PLANARCONFIG_CONTIG && plan.bits == 8) {
    // The JPEG codec converts to RGB itself; the samples then read as plain RGB.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    plan.photometric = PHOTOMETRIC_RGB;
  }
  if (plan.photometric == PHOTOMETRIC_RGB) {
    plan.color_samples = 3;
  } else if (plan.photometric == PHOTOMETRIC_MINISBLACK || plan.photometric == PHOTOMETRIC_MINISWHITE) {
    plan.color_samples = 1;
  } else {
    return std::nullopt;
  }
  // Fewer samples than the colour model needs cannot be copied directly.
  if (plan.samples_per_pixel < plan.color_samples) return std::nullopt;
  if (plan.samples_per_pixel > plan.color_samples) {
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    // Any sample beyond the colour samples counts as alpha, even without an ExtraSamples tag. The
    // first extra's type decides only whether it is premultiplied.
    plan.alpha = true;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) == 1 && extra_count > 0) {
      plan.associated_alpha = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  const bool integer = plan.sample_format == SAMPLEFORMAT_UINT && (plan.bits == 8 || plan.bits == 16);
  const bool floating = plan.sample_format == SAMPLEFORMAT_IEEEFP && plan.bits == 32;
  // Other depths or formats, such as 12-bit or signed integers, fall back to the RGBA reader.
  if (!integer && !floating) return std::nullopt;
  const bool rgb = plan.color_samples == 3;
  if (floating) {
    // Float always gets an RGB layout, grey included; place_sample spreads grey into all three
    // channels.
    plan.layout = plan.alpha ? PixelLayout::rgba32f : PixelLayout::rgb32f;
  } else if (plan.bits == 8) {
    plan.layout = rgb ? (plan.alpha ? PixelLayout::rgba8 : PixelLayout::rgb8)
                      : (plan.alpha ? PixelLayout::gray_alpha8 : PixelLayout::gray8);
  } else {
    plan.layout = rgb ? (plan.alpha ? PixelLayout::rgba16 : PixelLayout::rgb16)
                      : (plan.alpha ? PixelLayout::gray_alpha16 : PixelLayout::gray16);
  }
  return plan;
}

// Whether the RGBA reader hands over the first extra sample premultiplied: it multiplies
// unassociated alpha in and passes associated alpha through, while the direct path gives
// straight colour for both. Unspecified extra samples pass through unchanged on both paths.
bool rgba_reader_premultiplies(TIFF* tiff) {
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) != 1 || extra_count == 0) return false;
  // Only these two types make the raster get divided back; any other first extra passes through.
  return extra_types[0] == EXTRASAMPLE_UNASSALPHA || extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Palettes, grey below 8 bits, YCbCr and the rest: libtiff's RGBA reader, kept at 8 bits, with
// alpha only where the file has an alpha sample and grey where the file is grey. Like the
// direct path it keeps the stored pixel order: the file's Orientation travels with its EXIF
// and is applied once, later.
Result<PixelImage> read_through_rgba(TIFF* tiff, const std::string& library_error) {
  // TIFFRGBAImageOK writes its reason into `message`, which becomes the failure text.
  char message[1024] = "";
  if (TIFFRGBAImageOK(tiff, message) != 1) return fail(message);
  const auto width = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
  const auto height = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
  const auto samples_per_pixel = tag_or<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  const auto photometric = tag_or<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const unsigned color_samples = gray ? 1 : 3;
  // Palette images never get alpha here, even when they have extra samples.
  const bool alpha = samples_per_pixel > color_samples && photometric != PHOTOMETRIC_PALETTE;
  const PixelLayout layout = gray ? (alpha ? PixelLayout::gray_alpha8 : PixelLayout::gray8)
                                  : (alpha ? PixelLayout::rgba8 : PixelLayout::rgb8);
  // One packed 32-bit pixel per image pixel, unpacked below with TIFFGetR, TIFFGetG, TIFFGetB and
  // TIFFGetA.
  auto raster = allocate_samples<std::uint32_t>(std::uint64_t{width} * height);
  if (!raster) return fail(raster.error());
  // Built before its samples so that sample_count can size the output buffer for this layout.
  PixelImage image{width, height, layout, {}};
  auto out = allocate_samples<std::uint8_t>(image.sample_count());
  if (!out) return fail(out.error());
  // Requesting the file's own orientation keeps rows in stored order. The final 1 stops the read
  // at the first error.
  const auto stored_order = tag_or<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (TIFFReadRGBAImageOriented(tiff, width, height, raster->data(), stored_order, 1) != 1) {
    return fail(library_text(library_error, "TIFF image cannot be read"));
  }
  const unsigned channels = channel_count(layout);
  for (std::size_t p = 0; p < raster->size(); ++p) {
    const std::uint32_t abgr = (*raster)[p];
    std::uint8_t* target = &(*out)[p * channels];
    if (gray) {
      // For grey, only the R value of each pixel is kept as the single grey sample.
      target[0] = static_cast<std::uint8_t>(TIFFGetR(abgr));
    } else {
      target[0] = static_cast<std::uint8_t>(TIFFGetR(abgr));
      target[1] = static_cast<std::uint8_t>(TIFFGetG(abgr));
      target[2] = static_cast<std::uint8_t>(TIFFGetB(abgr));
    }
    if (alpha) target[channels - 1] = static_cast<std::uint8_t>(TIFFGetA(abgr));
  }
  if (alpha && rgba_reader_premultiplies(tiff)) unpremultiply(layout, *out);
  image.samples = std::move(*out);
  return image;
}

}  // namespace

TiffHandle::TiffHandle(TIFF* tiff, std::unique_ptr<ClientState> client) : tiff_(tiff), client_(std::move(client)) {}

// Nulling the source's pointer keeps its destructor from closing the same TIFF a second time.
TiffHandle::TiffHandle(TiffHandle&& other) noexcept : tiff_(other.tiff_), client_(std::move(other.client_)) {
  other.tiff_ = nullptr;
}

TiffHandle::~TiffHandle() {
  if (tiff_ != nullptr) TIFFClose(tiff_);
}

// Dereferences client_, so it must not be called on a moved-from handle.
const std::string& TiffHandle::last_error() const { return client_->last; }

Result<TiffHandle> TiffHandle::open_file(std::FILE* file, const std::string& name) {
  auto errors = std::make_unique<ClientState>();
  // Only the descriptor is kept; all reads go through read_at at the tracked position.
  errors->descriptor = fileno(file);
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail("Out of memory opening the TIFF file");
  // Caps libtiff's largest single allocation at kMaxDecodedBytes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  // Errors are recorded in this state, which the handle later exposes through last_error.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, errors.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
  TIFF* tiff = TIFFClientOpenExt(name.c_str(), "rm", errors.get(), read_proc, write_proc, seek_proc, close_proc,
                                 size_proc, map_proc, unmap_proc, options.get());
  // When libtiff reported nothing, a generic message is used instead.
  if (tiff == nullptr) return fail(errors->last.empty() ? std::string("Cannot open the TIFF file") : errors->last);
  // The state moves into the handle and stays alive as long as the TIFF that points at it.
  return TiffHandle(tiff, std::move(errors));
}

Result<PixelImage> decode_tiff_image(TIFF* tiff, const std::string& library_error) {
  const auto width = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
  const auto height = tag_or<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
  // Missing size tags read as 0 and are rejected before any plan is made.
  if (width == 0 || height == 0) return fail("TIFF image has no pixels");
  std::optional<Plan> plan = direct_plan(tiff);
  // Anything direct_plan refuses goes to the RGBA reader.
  if (!plan) return read_through_rgba(tiff, library_error);
  switch (sample_type(plan->layout)) {
    case SampleType::u8: return read_samples<std::uint8_t>(tiff, library_error, *plan);
    case SampleType::u16: return read_samples<std::uint16_t>(tiff, library_error, *plan);
    case SampleType::f32: return read_samples<float>(tiff, library_error, *plan);
  }
  // Reached only if sample_type returns a value outside the three cases.
  return fail("TIFF sample type is not supported");
}

}  // namespace tosvik
