/*
 * Opens a path as a read-only stdio stream over a regular file and recognises its format from the
 * leading bytes, rewinding so that decoders start at byte 0.
 */
#include "codecs/image_file.hpp"

#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tosvik {

Result<ImageFile> ImageFile::open(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  std::FILE* file = ::fdopen(opened->fd(), "rb");
  if (file == nullptr) return fail(os_error_text(errno));
  // The descriptor stays with `opened` until fdopen succeeds; from then on the FILE owns it and
  // the destructor's fclose closes it.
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
  // Cleared so that a read error which sets no errno is reported as EIO.
  errno = 0;
  const std::size_t got = std::fread(head, 1, sizeof head, file_);
  if (std::ferror(file_)) return fail(os_error_text(errno != 0 ? errno : EIO));
  if (std::fseek(file_, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  return detect_image_format(ByteSpan(head, got), path_);
}

}  // namespace tosvik
