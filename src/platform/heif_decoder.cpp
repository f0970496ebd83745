/*
 * Decodes the primary image of a HEIC/HEIF file through libheif into a tightly packed RGB buffer.
 * decode_heif_file calls decode_primary_image, which reads the file into a context, takes the
 * primary handle, checks the declared sizes against the pixel-buffer limit, decodes to interleaved
 * RGB and copies the rows out. Each libheif object is held by a unique_ptr with its matching
 * release call, so every early return frees whatever was made so far. decode_heif_file then wraps
 * any failure in the install hint.
 */
#include "platform/heif_decoder.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "support/pixel_buffer.hpp"

namespace tosvik {
namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

Unexpected call_failed(const char* call, const heif_error& error) {
  // An absent or empty libheif message becomes "unknown error"; the numeric code and subcode are
  // printed either way.
  const char* message = error.message != nullptr && *error.message != '\0' ? error.message : "unknown error";
  return fail(fmt::format("libheif {} failed: {} (error {}.{})", call, message, static_cast<int>(error.code),
                          static_cast<int>(error.subcode)));
}

// libheif decodes and converts the whole picture (every tile of a grid) before its size could
// be checked on the result, so the sizes the file declares are checked first: the handle's
// (the grid's output size for a grid image) and the image's own extent. A size the file does
// not declare is left to the check of the decoded buffer.
Status check_declared_size(const heif_image_handle* handle) {
  const int sizes[][2] = {{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)},
                          {heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)}};
  for (const auto& [width, height] : sizes) {
    if (width <= 0 || height <= 0) continue;
    const auto declared_width = static_cast<std::uint32_t>(width), declared_height = static_cast<std::uint32_t>(height);
    // The 3 is bytes per pixel, matching the interleaved RGB that the decode below asks for.
    if (Status fits = check_pixel_buffer_size(declared_width, declared_height, 3); !fits) return fits;
  }
  return {};
}

Result<HeifRgbImage> decode_primary_image(const std::string& path) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return fail("libheif context allocation failed");
  if (heif_error error = heif_context_read_from_file(context.get(), path.c_str(), nullptr); error.code != heif_error_Ok) {
    return call_failed("read_from_file", error);
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_error error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
      error.code != heif_error_Ok) {
    return call_failed("get_primary_image_handle", error);
  }
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  // This runs before heif_decode_image, so an oversized declaration fails without any decoding;
  // the Status error is rewrapped as a failure of this Result.
  if (Status fits = check_declared_size(handle.get()); !fits) return fail(fits.error());
  // The default decoding options apply the irot and imir transformations.
  heif_image* raw_image = nullptr;
  if (heif_error error = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                           heif_chroma_interleaved_RGB, nullptr);
      error.code != heif_error_Ok) {
    return call_failed("decode_image", error);
  }
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The decoded size is checked again here, because the size check above skips sizes the file does
  // not declare.
  if (width <= 0 || height <= 0 || plane == nullptr) return fail("libheif returned no RGB pixels");
  const auto out_width = static_cast<std::uint32_t>(width), out_height = static_cast<std::uint32_t>(height);
  auto buffer = alloc_pixel_buffer(out_width, out_height, 3);
  if (!buffer) return fail(buffer.error());
  // libheif rows may carry padding, so the stride can exceed width times 3. Each row is copied on
  // its own to pack them: width 100 with stride 304 copies 300 bytes from source offsets 0, 304,
  // 608 and so on.
  const std::size_t row = std::size_t{out_width} * 3;
  // A stride shorter than a packed row would make each memcpy read past the end of its source row.
  if (stride < 0 || static_cast<std::size_t>(stride) < row) return fail("libheif returned rows shorter than the image");
  for (std::size_t y = 0; y < out_height; ++y) {
    std::memcpy(buffer->data() + y * row, plane + y * static_cast<std::size_t>(stride), row);
  }
  return HeifRgbImage{out_width, out_height, std::move(*buffer)};
}

}  // namespace

Error heif_decode_hint_error(const Error& inner) {
  return Error{fmt::format(
      "HEIC/HEIF decode failed: {}. To open HEIC/HEIF files, install libheif together with an HEVC decoder "
      "such as libde265, then try again.",
      inner.message)};
}

Result<HeifRgbImage> decode_heif_file(const std::string& path) {
  auto image = decode_primary_image(path);
  // Every error from the decode, the size check included, leaves wrapped in the install hint.
  if (!image) return fail(heif_decode_hint_error(image.error()));
  return image;
}

}  // namespace tosvik
