#pragma once
// Small image files built in memory for tests: PNG chunk by chunk, TIFF through libtiff.

#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tosvik::test {

using ByteVector = std::vector<std::uint8_t>;

inline void put_u32be(ByteVector& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline ByteVector zlib_compress(const ByteVector& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  ByteVector out(size);
  compress(out.data(), &size, data.data(), static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

inline ByteVector png_chunk(std::string_view type, const ByteVector& data) {
  ByteVector out;
  put_u32be(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib answers a null buffer (an empty vector's data()) with 0 instead of the running CRC.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put_u32be(out, static_cast<std::uint32_t>(crc));
  return out;
}

inline ByteVector iccp_payload(const ByteVector& profile, std::string_view name = "icc") {
  ByteVector out(name.begin(), name.end());
  out.push_back(0);
  out.push_back(0);  // deflate
  const ByteVector compressed = zlib_compress(profile);
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

struct RawChunk {
  std::string type;
  ByteVector data;
};

// A 1 x 1 8-bit RGB PNG with the given chunks between IHDR and IDAT.
inline ByteVector png_file(const std::vector<RawChunk>& chunks) {
  ByteVector out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ByteVector ihdr;
  put_u32be(ihdr, 1);
  put_u32be(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  auto append = [&](const ByteVector& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); };
  append(png_chunk("IHDR", ihdr));
  for (const auto& c : chunks) append(png_chunk(c.type, c.data));
  append(png_chunk("IDAT", zlib_compress({0, 10, 20, 30})));
  append(png_chunk("IEND", {}));
  return out;
}

// A 1 x 1 TIFF written by libtiff, optionally BigTIFF, with an optional ICC profile tag.
inline ByteVector tiff_file(const ByteVector* icc_profile, bool big = false, std::uint16_t photometric = PHOTOMETRIC_RGB) {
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
  ByteVector bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  return bytes;
}

}  // namespace tosvik::test
