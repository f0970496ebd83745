#pragma once
// Small image files built in memory for tests: PNG and WebP chunk by chunk, TIFF through libtiff.

#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace tosvik::test {

inline Bytes zlib_compress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  append_u32be(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib answers a null buffer (an empty vector's data()) with 0 instead of the running CRC.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  append_u32be(out, static_cast<std::uint32_t>(crc));
  return out;
}

inline Bytes iccp_payload(const Bytes& profile, std::string_view name = "icc") {
  Bytes out(name.begin(), name.end());
  out.push_back(0);
  out.push_back(0);  // deflate
  const Bytes compressed = zlib_compress(profile);
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

struct RawChunk {
  std::string type;
  Bytes data;
};

// A 1 x 1 8-bit RGB PNG with the given chunks between IHDR and IDAT.
inline Bytes png_file(const std::vector<RawChunk>& chunks) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_u32be(ihdr, 1);
  append_u32be(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  auto append = [&](const Bytes& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); };
  append(png_chunk("IHDR", ihdr));
  for (const auto& c : chunks) append(png_chunk(c.type, c.data));
  append(png_chunk("IDAT", zlib_compress({0, 10, 20, 30})));
  append(png_chunk("IEND", {}));
  return out;
}

// A PNG of the given header fields whose zlib stream is one IDAT chunk.
inline Bytes png_with_image_data(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color_type,
                                 bool interlaced, const Bytes& stream) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append_u32be(ihdr, width);
  append_u32be(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  append_bytes(png, png_chunk("IHDR", ihdr));
  append_bytes(png, png_chunk("IDAT", stream));
  append_bytes(png, png_chunk("IEND", {}));
  return png;
}

// The unfiltered scanlines of packed pixels, in the seven passes of interlacing or, without
// it, row by row.
inline Bytes unfiltered_scanlines(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  std::size_t pixel_size, bool interlaced) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  Bytes out;
  for (const Pass& pass : interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
    if (pass.x0 >= width) continue;  // a pass without columns has no rows
    for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
      out.push_back(0);
      for (std::uint32_t x = pass.x0; x < width; x += pass.dx) {
        const auto at = pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * pixel_size);
        out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(pixel_size));
      }
    }
  }
  return out;
}

// A WebP chunk, padded to an even length unless `pad` is false.
inline Bytes webp_chunk(std::string_view type, const Bytes& payload, bool pad = true) {
  Bytes out(type.begin(), type.end());
  append_u32le(out, static_cast<std::uint32_t>(payload.size()));
  append_bytes(out, payload);
  if (pad && payload.size() % 2 == 1) out.push_back(0);
  return out;
}

// The RIFF header of a WebP file around `chunks`.
inline Bytes webp_riff(const Bytes& chunks) {
  Bytes out{'R', 'I', 'F', 'F'};
  append_u32le(out, static_cast<std::uint32_t>(chunks.size() + 4));
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  append_bytes(out, chunks);
  return out;
}

// A 1 x 1 TIFF written by libtiff, optionally BigTIFF, with an optional ICC profile tag.
inline Bytes tiff_file(const Bytes* icc_profile, bool big = false, std::uint16_t photometric = PHOTOMETRIC_RGB) {
  char path[] = "/tmp/tosvik-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TIFF* tiff = TIFFOpen(path, big ? "w8" : "w");
  const std::uint16_t samples = photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1u);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
  if (icc_profile) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc_profile->size()), icc_profile->data());
  }
  std::uint8_t pixel[4] = {10, 20, 30, 40};
  TIFFWriteScanline(tiff, pixel, 0, 0);
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  return bytes;
}

}  // namespace tosvik::test
