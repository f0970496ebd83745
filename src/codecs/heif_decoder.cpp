/*
 * Decodes the primary image of a HEIF/HEIC file through libheif into 8-bit RGB. decode_heif_file
 * calls decode_primary_image, which opens the file, hands libheif a DescriptorReader over its
 * descriptor, takes the primary image handle, checks the sizes the file declares, and only then
 * decodes to interleaved RGB. The decoded rows are copied, without the library's row padding, into
 * a buffer from alloc_pixel_buffer. Any failure is rewrapped by heif_decode_hint_error with
 * install advice, and the deleters below release each libheif object on every return path.
 */
#include "codecs/heif_decoder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "platform/files.hpp"
#include "support/pixel_buffer.hpp"

namespace tosvik {
namespace {

// Deleters so that unique_ptr frees the context, handle and image with the matching libheif
// release call.
struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

// A null or empty library message becomes "unknown error"; code 7 with subcode 100 ends the text
// with "(error 7.100)".
Unexpected call_failed(const char* call, const heif_error& error) {
  const char* message = error.message != nullptr && *error.message != '\0' ? error.message : "unknown error";
  return fail(fmt::format("libheif {} failed: {} (error {}.{})", call, message, static_cast<int>(error.code),
                          static_cast<int>(error.subcode)));
}

// libheif decodes and converts the whole picture (every tile of a grid) before its size could
// be checked on the result, so the sizes the file declares are checked first: the handle's
// (the grid's output size for a grid image) and the image's own extent. A size the file does
// not declare is left to the check of the decoded buffer.
Status check_declared_size(const heif_image_handle* handle) {
  // Two width and height pairs. A zero or negative entry means the file does not declare that
  // size, and the loop skips it.
  const int sizes[][2] = {{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)},
                          {heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)}};
  for (const auto& [width, height] : sizes) {
    if (width <= 0 || height <= 0) continue;
    const auto declared_width = static_cast<std::uint32_t>(width), declared_height = static_cast<std::uint32_t>(height);
    // Three channels, the interleaved RGB layout the picture is decoded into.
    if (Status fits = check_pixel_buffer_size(declared_width, declared_height, 3); !fits) return fits;
  }
  return {};
}

// libheif reads the file through this, from the descriptor opened and checked for it, and
// keeps reading it while the image decodes.
struct DescriptorReader {
  int fd;
  std::int64_t size;
  std::int64_t position = 0;

  static std::int64_t get_position(void* self) { return static_cast<DescriptorReader*>(self)->position; }

  // Returns 0 only when all `size` bytes arrived. A short read still moves the position by what
  // was read and returns -1.
  static int read(void* data, std::size_t size, void* self) {
    auto& reader = *static_cast<DescriptorReader*>(self);
    const std::size_t got =
        read_at(reader.fd, {static_cast<std::uint8_t*>(data), size}, static_cast<std::uint64_t>(reader.position));
    reader.position += static_cast<std::int64_t>(got);
    return got == size ? 0 : -1;
  }

  static int seek(std::int64_t position, void* self) {
    auto& reader = *static_cast<DescriptorReader*>(self);
    // Seeking to exactly the file size (its end) is allowed; before 0 or past the end is refused.
    if (position < 0 || position > reader.size) return -1;
    reader.position = position;
    return 0;
  }

  // The whole file is already present, so nothing is waited for: any target past its size is
  // reported as beyond the end.
  static heif_reader_grow_status wait_for_file_size(std::int64_t target_size, void* self) {
    return target_size > static_cast<DescriptorReader*>(self)->size ? heif_reader_grow_status_size_beyond_eof
                                                                    : heif_reader_grow_status_size_reached;
  }
};

// Reader interface version 1, with the four callbacks in the order libheif's struct lists them.
constexpr heif_reader kDescriptorReader = {1, DescriptorReader::get_position, DescriptorReader::read,
                                           DescriptorReader::seek, DescriptorReader::wait_for_file_size};

Result<PixelImage> decode_primary_image(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  auto size = file_size(file->fd());
  if (!size) return fail(size.error());
  // libheif keeps the reader's address and reads through it while decoding. The reader and the
  // open file are declared before the context, so they are destroyed after it.
  DescriptorReader reader{file->fd(), static_cast<std::int64_t>(*size)};
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return fail("libheif context allocation failed");
  if (heif_error error = heif_context_read_from_reader(context.get(), &kDescriptorReader, &reader, nullptr);
      error.code != heif_error_Ok) {
    return call_failed("read_from_reader", error);
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_error error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
      error.code != heif_error_Ok) {
    return call_failed("get_primary_image_handle", error);
  }
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  // This check must come before heif_decode_image, which would otherwise decode every tile before
  // any size could be seen.
  if (Status fits = check_declared_size(handle.get()); !fits) return fail(fits.error());
  // The default decoding options apply the irot and imir transformations.
  heif_image* raw_image = nullptr;
  if (heif_error error =
          heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
      error.code != heif_error_Ok) {
    return call_failed("decode_image", error);
  }
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // A zero size or missing plane is refused before the size reaches alloc_pixel_buffer.
  if (width <= 0 || height <= 0 || plane == nullptr) return fail("libheif returned no RGB pixels");
  const auto out_width = static_cast<std::uint32_t>(width), out_height = static_cast<std::uint32_t>(height);
  auto buffer = alloc_pixel_buffer(out_width, out_height, 3);
  if (!buffer) return fail(buffer.error());
  const std::size_t row = std::size_t{out_width} * 3;
  // Each row must be at least width × 3 bytes, or the memcpy below would read past a row of the
  // plane.
  if (stride < 0 || static_cast<std::size_t>(stride) < row) return fail("libheif returned rows shorter than the image");
  for (std::size_t y = 0; y < out_height; ++y) {
    // Row y starts y × stride bytes into the plane; only its first width × 3 bytes are copied,
    // dropping any padding.
    std::memcpy(buffer->data() + y * row, plane + y * static_cast<std::size_t>(stride), row);
  }
  return PixelImage{out_width, out_height, PixelLayout::rgb8, std::move(*buffer)};
}

}  // namespace

Error heif_decode_hint_error(const Error& inner) {
  return Error{
      fmt::format("HEIC/HEIF decode failed: {}. To open HEIC/HEIF files, install libheif together with an HEVC decoder "
                  "such as libde265, then try again.",
                  inner.message)};
}

Result<PixelImage> decode_heif_file(const std::string& path) {
  auto image = decode_primary_image(path);
  // A successful image passes through unchanged; only errors gain the hint.
  if (!image) return fail(heif_decode_hint_error(image.error()));
  return image;
}

}  // namespace tosvik
