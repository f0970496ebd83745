#pragma once
// libtiff opened on TIFF bytes in memory. Each handle carries its own error and warning
// handlers, so concurrent readers neither print nor see each other's messages, and the
// library's text of the first error is kept for the caller.

#include <tiffio.h>

#include <memory>
#include <optional>
#include <string>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

class TiffMemory {
 public:
  // Reads the header and the first directory. Fails with libtiff's error text.
  static Result<TiffMemory> open(ByteSpan data);

  TIFF* handle() const { return tiff_.get(); }
  // libtiff's text of the first error reported on this handle, or "".
  const std::string& first_error() const { return state_->first_error; }

  struct State {
    ByteSpan data;
    std::uint64_t position = 0;
    std::string first_error;
  };

 private:
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  TiffMemory(std::unique_ptr<State> state, TIFF* tiff) : state_(std::move(state)), tiff_(tiff) {}

  // The state outlives the handle, whose callbacks read it until TIFFClose returns.
  std::unique_ptr<State> state_;
  std::unique_ptr<TIFF, Closer> tiff_;
};

// The bytes of tag 34675 (InterColorProfile) of the current directory; nothing when the tag
// is absent, empty or cannot be read.
std::optional<Bytes> read_tiff_icc_profile(const TiffMemory& tiff);

}  // namespace tosvik
