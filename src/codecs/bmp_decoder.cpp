/*
 * Decodes BMP files to 8-bit RGB, or to RGBA when a bit-field alpha mask is present. It handles
 * core and info headers, uncompressed rows, bit-field pixels, and RLE4 and RLE8 runs.
 * read_bmp_header gathers and checks the header fields and, above 8 bits, the masks. The palette
 * is read next, and pixels are written through Canvas into a buffer allocated only after
 * uncompressed rows have been checked against the file size. decode_bmp_counting_run_steps also
 * reports how many pixels the run decoder drew; decode_bmp drops that count.
 */
#include "codecs/bmp_decoder.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "codecs/decode_limits.hpp"
#include "imaging/image_format.hpp"

namespace tosvik {
namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
// Info headers of 56 bytes or more carry an alpha mask after the three colour masks.
constexpr std::uint32_t kAlphaMaskInHeaderBytes = 56;
// The masks follow the 40-byte info header, so the first one starts at byte 54.
constexpr std::uint64_t kMasksOffset = kFileHeaderBytes + 40;

enum Compression : std::uint32_t { rgb = 0, rle8 = 1, rle4 = 2, bitfields = 3, alpha_bitfields = 6 };

struct Rgba {
  // Alpha defaults to opaque, so palette entries and 24-bit pixels need no alpha of their own.
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

using Palette = std::array<Rgba, 256>;

// One channel of a bit-field mask: where its bits lie and their largest value.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
};

struct BmpHeader {
  std::uint64_t pixel_offset = 0;
  std::uint32_t info_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;
  std::uint32_t compression = rgb;
  std::uint32_t colors_used = 0;
  std::array<MaskChannel, 4> masks{};  // red, green, blue, alpha
};

Unexpected bmp_error(std::string_view what) { return fail(fmt::format("BMP decoding failed: {}", what)); }

// The early return keeps countr_zero(0), which is 32, away from a shift by the full width of a
// 32-bit value.
MaskChannel mask_channel(std::uint32_t mask) {
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  return {mask, shift, mask >> shift};
}

// Scales to 0..255 with rounding: the 5-bit value 16 becomes (4080 + 15) / 31 = 132. Callers only
// pass channels whose max is not 0.
std::uint8_t channel_value(std::uint32_t pixel, const MaskChannel& channel) {
  const std::uint64_t value = (pixel & channel.mask) >> channel.shift;
  return static_cast<std::uint8_t>((value * 255 + channel.max / 2) / channel.max);
}

bool has_alpha_mask(const BmpHeader& header) { return header.masks[3].max != 0; }

// The size fields, in the core header's 16-bit or the info header's signed 32-bit form.
Status read_size(ByteSpan data, BmpHeader& header) {
  // A core header has unsigned 16-bit width, height and bit count and no compression field, so its
  // rows are always bottom-up and uncompressed.
  if (header.info_size == kCoreHeaderBytes) {
    auto width = load_u16le(data, 18), height = load_u16le(data, 20), bits = load_u16le(data, 24);
    if (!width || !height || !bits) return bmp_error("the header is cut off");
    if (*width == 0 || *height == 0)
      return bmp_error(fmt::format("the size {} x {} is not a picture", *width, *height));
    header.width = *width;
    header.height = *height;
    header.bits = *bits;
    return {};
  }
  auto width = load_u32le(data, 18), height = load_u32le(data, 22);
  auto bits = load_u16le(data, 28);
  auto compression = load_u32le(data, 30), colors_used = load_u32le(data, 46);
  if (!width || !height || !bits || !compression || !colors_used) return bmp_error("the header is cut off");
  // A width of zero or below is refused. A negative height means rows are stored top-down:
  // 0xFFFFFF9C reads as -100 and gives 100 rows, top-down.
  const auto signed_width = static_cast<std::int32_t>(*width), signed_height = static_cast<std::int32_t>(*height);
  if (signed_width <= 0 || signed_height == 0 || signed_height == INT32_MIN) {
    return bmp_error(fmt::format("the size {} x {} is not a picture", signed_width, signed_height));
  }
  header.width = static_cast<std::uint32_t>(signed_width);
  header.top_down = signed_height < 0;
  header.height = static_cast<std::uint32_t>(header.top_down ? -std::int64_t{signed_height} : signed_height);
  header.bits = *bits;
  header.compression = *compression;
  header.colors_used = *colors_used;
  return {};
}

// The masks of the bit-field forms, or the fixed layouts 16 and 32-bit pixels have without
// them. Only bit fields name an alpha channel.
Status read_masks(ByteSpan data, BmpHeader& header) {
  // Without bit fields, 16-bit pixels use 5-5-5 masks and 32-bit pixels use 8-8-8 masks. 24-bit
  // pixels also get the 8-8-8 masks, but direct_pixel ignores them.
  if (header.compression == rgb) {
    const bool five_bits = header.bits == 16;
    header.masks = {mask_channel(five_bits ? 0x7C00 : 0xFF0000), mask_channel(five_bits ? 0x03E0 : 0xFF00),
                    mask_channel(five_bits ? 0x001F : 0xFF), MaskChannel{}};
    return {};
  }
  // The alpha mask is read either for compression 6 or when the header is large enough to hold it.
  const bool alpha = header.compression == alpha_bitfields || header.info_size >= kAlphaMaskInHeaderBytes;
  for (std::uint64_t i = 0; i < (alpha ? 4u : 3u); ++i) {
    auto mask = load_u32le(data, kMasksOffset + 4 * i);
    if (!mask) return bmp_error("the colour masks are cut off");
    header.masks[i] = mask_channel(*mask);
  }
  // An alpha mask alone does not make a picture; at least one colour mask must have bits.
  if (header.masks[0].max == 0 && header.masks[1].max == 0 && header.masks[2].max == 0) {
    return bmp_error("the colour masks are empty");
  }
  return {};
}

// Which bit depth each compression allows.
Status check_pixel_form(const BmpHeader& header) {
  const unsigned bits = header.bits;
  bool valid = false;
  switch (header.compression) {
    case rgb: valid = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
    // Run-length data is accepted only for bottom-up pictures. Bit fields need an info header that
    // has room for masks.
    case rle8: valid = bits == 8 && !header.top_down; break;
    case rle4: valid = bits == 4 && !header.top_down; break;
    case bitfields:
    case alpha_bitfields: valid = (bits == 16 || bits == 32) && header.info_size != kCoreHeaderBytes; break;
    default: return bmp_error(fmt::format("compression {} is not supported", header.compression));
  }
  if (!valid)
    return bmp_error(fmt::format("{} bits per pixel do not go with compression {}", bits, header.compression));
  return {};
}

Result<BmpHeader> read_bmp_header(ByteSpan data) {
  // Both loads must succeed, so the file holds at least 18 bytes before data[0] and data[1] are
  // read.
  auto pixel_offset = load_u32le(data, 10), info_size = load_u32le(data, 14);
  if (!pixel_offset || !info_size || data[0] != 'B' || data[1] != 'M') {
    return bmp_error("the file has no BMP header");
  }
  // The fields lie where their version's header puts them; no version has another size.
  if (!is_bmp_info_header_size(*info_size)) {
    return bmp_error(fmt::format("no BMP version has an info header of {} bytes", *info_size));
  }
  BmpHeader header;
  header.pixel_offset = *pixel_offset;
  header.info_size = *info_size;
  if (Status size = read_size(data, header); !size) return fail(size.error());
  // An offset exactly at the end passes here; the row or run checks then find no data.
  if (header.pixel_offset > data.size()) return bmp_error("the pixel data lies beyond the end of the file");
  if (Status form = check_pixel_form(header); !form) return fail(form.error());
  if (header.bits > 8) {
    if (Status masks = read_masks(data, header); !masks) return fail(masks.error());
  }
  return header;
}

// The colour table right after the headers (only pictures of up to 8 bits have one, and none of
// them has masks); entries it does not hold are black.
Result<Palette> read_palette(ByteSpan data, const BmpHeader& header) {
  // Core entries are 3 bytes, in the order B, G, R; other entries are 4 bytes with a fourth byte
  // that is ignored. colors_used of 0 means the full table, and a larger value is capped at
  // 2^bits: 4 bits with colors_used 20 reads 16 entries. Because bits is at most 8, every index
  // stays within the 256-entry Palette.
  const bool core = header.info_size == kCoreHeaderBytes;
  const std::uint64_t entry_size = core ? 3 : 4;
  const std::uint64_t start = kFileHeaderBytes + header.info_size;
  const std::uint64_t full = std::uint64_t{1} << header.bits;
  const std::uint64_t count = header.colors_used == 0 ? full : std::min<std::uint64_t>(header.colors_used, full);
  auto table = slice(data, start, count * entry_size);
  if (!table) return bmp_error("the colour table is cut off");
  Palette palette{};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = table->data() + i * entry_size;
    palette[i] = Rgba{entry[2], entry[1], entry[0], 255};
  }
  return palette;
}

struct Canvas {
  PixelImage& image;
  std::uint8_t* samples;
  unsigned channels;

  // Rows are image.width pixels long, with channels bytes per pixel. The fourth byte is written
  // only when the image has alpha.
  void put(std::uint64_t x, std::uint64_t row, const Rgba& color) const {
    std::uint8_t* out = samples + (row * image.width + x) * channels;
    out[0] = color.r;
    out[1] = color.g;
    out[2] = color.b;
    if (channels == 4) out[3] = color.a;
  }
};

std::uint64_t output_row(const BmpHeader& header, std::uint64_t stored_row) {
  // For bottom-up files, stored row 0 becomes the last output row.
  return header.top_down ? stored_row : header.height - 1 - stored_row;
}

Rgba direct_pixel(const std::uint8_t* at, const BmpHeader& header) {
  if (header.bits == 24) return Rgba{at[2], at[1], at[0], 255};
  // 16- and 32-bit pixels are little-endian words that the masks pick apart.
  const std::uint32_t pixel = header.bits == 16 ? std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8
                                                : std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                                      std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
  const auto& [red, green, blue, alpha] = header.masks;
  auto value = [pixel](const MaskChannel& channel) {
    // A colour channel with no mask reads 0, and a missing alpha mask reads opaque.
    return channel.max == 0 ? std::uint8_t{0} : channel_value(pixel, channel);
  };
  return Rgba{value(red), value(green), value(blue), alpha.max == 0 ? std::uint8_t{255} : channel_value(pixel, alpha)};
}

// Indices are packed most significant bits first. With 4 bits, x = 3 starts at bit 12, so the
// shift is 0 and the index is the low nibble of byte 1. With 8 bits the shift is always 0.
std::uint8_t packed_index(const std::uint8_t* row, std::uint64_t x, unsigned bits) {
  const std::uint64_t bit = x * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bits) - 1));
}

// The stored rows, each padded to four bytes, as far as the picture needs them.
Result<ByteSpan> stored_rows(ByteSpan data, const BmpHeader& header) {
  // Each row is rounded up to whole 32-bit words: width 3 at 24 bits is 72 bits, so the stride is
  // 12 bytes. An overflowing product or a slice past the end of the file refuses the picture.
  const std::uint64_t stride = (std::uint64_t{header.width} * header.bits + 31) / 32 * 4;
  auto size = checked_mul(stride, header.height);
  auto pixels = size ? slice(data, header.pixel_offset, *size) : std::nullopt;
  if (!pixels) return bmp_error("the pixel data is cut off");
  return *pixels;
}

void decode_rows(ByteSpan pixels, const BmpHeader& header, const Palette& palette, const Canvas& canvas) {
  // The slice is exactly stride × height bytes, so dividing by the height gives the stride back.
  const std::uint64_t stride = pixels.size() / header.height;
  for (std::uint64_t stored = 0; stored < header.height; ++stored) {
    const std::uint8_t* row = pixels.data() + stored * stride;
    const std::uint64_t out_row = output_row(header, stored);
    for (std::uint64_t x = 0; x < header.width; ++x) {
      canvas.put(x, out_row,
                 header.bits <= 8 ? palette[packed_index(row, x, header.bits)]
                                  : direct_pixel(row + x * (header.bits / 8), header));
    }
  }
}

std::uint8_t nibble(std::uint8_t byte, std::uint64_t i) {
  // Even positions take the high nibble, so the first pixel of a byte comes from its top four
  // bits.
  return static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

// Run-length data: runs of one index (RLE4: two alternating indices), literal runs padded to
// two bytes, line and picture ends, and jumps; pixels it never reaches stay black. A run is cut
// at its row's edge and only the part inside is drawn: the rest moves the position at once, so
// runs past the picture cost no more than their bytes. Data that ends before the picture's end
// marker is refused.
Status decode_runs(ByteSpan data, const BmpHeader& header, const Palette& palette, const Canvas& canvas,
                   std::uint64_t& steps) {
  const bool four_bits = header.compression == rle4;
  ByteSpan runs = data.subspan(header.pixel_offset);
  std::uint64_t at = 0, x = 0, stored = 0;
  auto draw = [&](std::uint64_t count, auto index_at) {
    // Once x is past the width, nothing is drawn, but x still advances by the whole count.
    const std::uint64_t inside = x < header.width ? std::min<std::uint64_t>(count, header.width - x) : 0;
    const std::uint64_t row = output_row(header, stored);
    // steps counts only the pixels actually drawn, never the clipped ones.
    for (std::uint64_t i = 0; i < inside; ++i, ++steps) canvas.put(x + i, row, palette[index_at(i)]);
    x += count;
  };
  while (stored < header.height) {
    // at only ever advances after a length check, so it never exceeds runs.size() and the
    // subtraction cannot wrap.
    if (runs.size() - at < 2) return bmp_error("the run-length data ends before its end marker");
    const std::uint8_t count = runs[at], value = runs[at + 1];
    at += 2;
    if (count > 0) {
      draw(count, [&](std::uint64_t i) { return four_bits ? nibble(value, i) : value; });
      continue;
    }
    if (value == 0) {
      x = 0;
      ++stored;
    } else if (value == 1) {
      // The end-of-picture marker ends decoding at once; rows it skips stay black.
      return {};
    } else if (value == 2) {
      if (runs.size() - at < 2) return bmp_error("the run-length data ends before its end marker");
      // A jump may carry x past the width or the row past the height. Going past the height ends
      // the loop as a success.
      x += runs[at];
      stored += runs[at + 1];
      at += 2;
    } else {
      // A literal run of value pixels, padded to an even number of bytes. In RLE4, 5 pixels take 3
      // bytes, padded to 4.
      const std::uint64_t bytes = four_bits ? (value + 1u) / 2 : value;
      const std::uint64_t padded = bytes + bytes % 2;
      if (runs.size() - at < padded) return bmp_error("the run-length data ends before its end marker");
      const ByteSpan literal = runs.subspan(at, bytes);
      draw(value, [&](std::uint64_t i) { return four_bits ? nibble(literal[i / 2], i) : literal[i]; });
      at += padded;
    }
  }
  // Reaching the last row without an end marker is also accepted.
  return {};
}

}  // namespace

Result<BmpDecoded> decode_bmp_counting_run_steps(ByteSpan data) {
  auto header = read_bmp_header(data);
  if (!header) return fail(header.error());
  Palette palette{};
  if (header->bits <= 8) {
    auto table = read_palette(data, *header);
    if (!table) return fail(table.error());
    palette = *table;
  }
  const bool runs = header->compression == rle8 || header->compression == rle4;
  // Stored rows are checked against the file before the picture is allocated; runs can only be
  // read as they go.
  ByteSpan rows;
  if (!runs) {
    auto stored = stored_rows(data, *header);
    if (!stored) return fail(stored.error());
    rows = *stored;
  }
  // Only a bit-field alpha mask gives the output an alpha channel; palette pictures always come
  // out as RGB.
  PixelImage image{header->width, header->height, has_alpha_mask(*header) ? PixelLayout::rgba8 : PixelLayout::rgb8, {}};
  auto samples = allocate_samples<std::uint8_t>(image.sample_count());
  if (!samples) return fail(samples.error());
  const Canvas canvas{image, samples->data(), channel_count(image.layout)};
  std::uint64_t run_steps = 0;
  if (runs) {
    if (Status decoded = decode_runs(data, *header, palette, canvas, run_steps); !decoded) {
      return fail(decoded.error());
    }
  } else {
    decode_rows(rows, *header, palette, canvas);
  }
  image.samples = std::move(*samples);
  return BmpDecoded{std::move(image), run_steps};
}

Result<PixelImage> decode_bmp(ByteSpan data) {
  auto decoded = decode_bmp_counting_run_steps(data);
  if (!decoded) return fail(decoded.error());
  return std::move(decoded->image);
}

}  // namespace tosvik
