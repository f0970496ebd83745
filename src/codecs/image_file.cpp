#include "codecs/image_file.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tosvik {

Result<ImageFile> ImageFile::open(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  std::FILE* file = ::fdopen(opened->fd(), "rb");
  if (file == nullptr) return fail(os_error_text(errno));
  opened->release();
  return ImageFile(file, path);
}

ImageFile::ImageFile(ImageFile&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
  other.file_ = nullptr;
}

ImageFile::~ImageFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::optional<ImageFormat>> ImageFile::detect_format() {
  std::uint8_t head[kImageSignatureBytes];
  errno = 0;
  const std::size_t got = std::fread(head, 1, sizeof head, file_);
  if (std::ferror(file_)) return fail(os_error_text(errno != 0 ? errno : EIO));
  if (std::fseek(file_, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  return detect_image_format(ByteSpan(head, got), path_);
}

Result<Bytes> read_stream(std::FILE* file, std::uint64_t limit, std::uint64_t expected_size) {
  Bytes data;
  data.reserve(static_cast<std::size_t>(std::min(expected_size, limit) + 1));
  std::uint8_t chunk[65536];
  while (data.size() <= limit) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof chunk, limit + 1 - data.size());
    errno = 0;
    const std::size_t got = std::fread(chunk, 1, static_cast<std::size_t>(wanted), file);
    data.insert(data.end(), chunk, chunk + got);
    if (got < wanted) {
      if (std::ferror(file)) return fail(os_error_text(errno != 0 ? errno : EIO));
      break;
    }
  }
  return data;
}

}  // namespace tosvik
