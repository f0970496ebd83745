#pragma once
// JPEG compression with the handle-and-parameters model of TurboJPEG 3 (init, set one parameter
// at a time, compress, free, destroy), built on the TurboJPEG 2 functions the system library
// offers. Parameters not set keep TurboJPEG 3's defaults (accurate DCT, no Huffman
// optimisation beyond what progressive coding implies, JFIF header).

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

enum class TjParam { quality, subsamp, progressive };

class TjCompressor {
 public:
  // A compressor instance; nothing when the library cannot create one (tj_init_error_str()
  // then tells why).
  static std::optional<TjCompressor> init();

  // 0 on success; -1 for an unknown parameter or a value outside its range (quality 1..100,
  // subsampling one of TJSAMP_*, progressive 0 or 1), with error_str() telling why.
  int set(TjParam param, int value);

  // Compresses packed 8-bit pixels into a buffer the library allocates (*jpeg_buf, release it
  // with tj_free). A pitch of 0 means width × pixel size. 0 on success, -1 on failure.
  int compress8(const std::uint8_t* src, int width, int pitch, int height, int pixel_format, unsigned char** jpeg_buf,
                std::size_t* jpeg_size);

  // The text of the last failure of this instance.
  const char* error_str() const;

 private:
  struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
  };
  explicit TjCompressor(tjhandle handle) : handle_(handle) {}

  std::unique_ptr<void, HandleDeleter> handle_;
  std::string error_;
  // libjpeg's own default quality, which a compressor keeps until told otherwise.
  int quality_ = 75;
  int subsamp_ = -1;
  bool progressive_ = false;
};

// Why the last TjCompressor::init failed.
const char* tj_init_error_str();
void tj_free(unsigned char* buffer);

struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tj_free(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

// One-call compression of packed 8-bit RGB rows without gaps; a failure is "TurboJPEG error: "
// followed by the library's text.
Result<Bytes> turbojpeg_compress_rgb(ByteSpan pixels, int width, int height, int quality, int subsamp);

}  // namespace tosvik
