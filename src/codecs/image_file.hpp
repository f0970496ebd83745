#pragma once
// The general image reader over a file: a buffered stream whose format is recognised from the
// first bytes, or from the file name's extension when no signature matches.

#include <cstdio>
#include <optional>
#include <string>

#include "imaging/image_format.hpp"
#include "support/result.hpp"

namespace tosvik {

class ImageFile {
 public:
  // The operating system's error text when the file cannot be opened for reading or is not a
  // regular file (open_regular_file).
  static Result<ImageFile> open(const std::string& path);
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&&) = delete;
  ~ImageFile();

  // Reads the first bytes and recognises the format (nothing when neither the signature nor
  // the extension tells); the stream is back at the start afterwards. A read failure is the
  // operating system's error text.
  Result<std::optional<ImageFormat>> detect_format();

  std::FILE* stream() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  ImageFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

}  // namespace tosvik
