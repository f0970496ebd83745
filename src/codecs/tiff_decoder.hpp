#pragma once
// TIFF decoding of the first directory. Grey, grey with alpha, RGB and RGBA at 8 or 16 bits
// and 32-bit float RGB(A) are read sample for sample (grey float widens to RGB); palettes,
// grey below 8 bits and YCbCr go through libtiff's RGBA reader, which is exact for them.
// No single allocation of libtiff's, and no decoded picture, may pass 512 MiB.

#include <cstdio>
#include <memory>
#include <string>

#include "imaging/pixel_image.hpp"
#include "support/result.hpp"

typedef struct tiff TIFF;

namespace tosvik {

// An open TIFF file whose library errors are kept with it instead of going to stderr.
// (TiffMemory in codecs/tiff_memory.hpp is the same over bytes in memory.)
class TiffHandle {
 public:
  // Reads from the open `file` (which stays owned by the caller) from its start.
  static Result<TiffHandle> open_file(std::FILE* file, const std::string& name);
  TiffHandle(TiffHandle&&) noexcept;
  TiffHandle& operator=(TiffHandle&&) = delete;
  ~TiffHandle();

  TIFF* get() const { return tiff_; }
  // libtiff's last error as "module: message"; empty when it reported none.
  const std::string& last_error() const;

  struct ClientState;

 private:
  TiffHandle(TIFF* tiff, std::unique_ptr<ClientState> client);
  TIFF* tiff_;
  std::unique_ptr<ClientState> client_;
};

// Decodes the current directory; `library_error` is where the handle keeps libtiff's error
// text, which failures report.
Result<PixelImage> decode_tiff_image(TIFF* tiff, const std::string& library_error);

}  // namespace tosvik
