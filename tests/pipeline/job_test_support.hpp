#pragma once
// Shared pieces of the conversion-job tests: a recording event sink, input folders of
// generated photos, requests, and output checks through the image libraries themselves.

#include <avif/avif.h>
#include <libheif/heif.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <spng.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/image_fixtures.hpp"
#include "pipeline/job_events.hpp"
#include "pipeline/job_records.hpp"

namespace tosvik::test {

namespace fs = std::filesystem;

class RecordingEvents final : public JobEvents {
 public:
  void progress(const ProgressPayload& payload) override {
    if (on_progress) on_progress(payload);
    std::lock_guard lock(mutex_);
    progress_.push_back(payload);
  }
  void complete(const CompletePayload& payload) override {
    std::lock_guard lock(mutex_);
    complete_.push_back(payload);
  }
  std::vector<ProgressPayload> progress_events() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<CompletePayload> complete_events() {
    std::lock_guard lock(mutex_);
    return complete_;
  }
  // Runs on the worker before the event is recorded.
  std::function<void(const ProgressPayload&)> on_progress;

 private:
  std::mutex mutex_;
  std::vector<ProgressPayload> progress_;
  std::vector<CompletePayload> complete_;
};

// A fresh folder under the test directory.
inline std::string fresh_folder(const std::string& name) {
  const fs::path dir = fs::path(testing::temp_dir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

inline void write_bytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes png_photo(std::uint32_t width, std::uint32_t height) {
  const PixelImage image = testing::quadrant_image(width, height);
  testing::PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.rows.assign(image.u8().begin(), image.u8().end());
  return testing::encode_png(spec);
}

inline ResizeRequest request_for(std::vector<std::string> files, std::vector<std::uint32_t> sizes,
                                 OutputFormat format = OutputFormat::jpeg) {
  ResizeRequest request;
  request.files = std::move(files);
  request.sizes = std::move(sizes);
  request.output_format = format;
  request.quality_mode = "quality";
  request.quality = 80;
  request.avif_opts.speed = 10;
  request.png_opts.compression = 0;
  return request;
}

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// Decodes an output with the library of its format; nothing when it does not decode.
inline std::optional<Dimensions> decoded_dimensions(const std::string& path) {
  const Bytes data = read_bytes(path);
  if (data.empty()) return std::nullopt;
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".jpg") {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<Dimensions> found;
    if (tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsampling, &colorspace) == 0) {
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
      if (tjDecompress2(handle, data.data(), data.size(), pixels.data(), width, 0, height, TJPF_RGB, 0) == 0) {
        found = Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      }
    }
    tjDestroy(handle);
    return found;
  }
  if (extension == ".png") {
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, data.data(), data.size());
    std::optional<Dimensions> found;
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_get_ihdr(context, &ihdr) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0) {
      std::vector<std::uint8_t> pixels(size);
      if (spng_decode_image(context, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
        found = Dimensions{ihdr.width, ihdr.height};
      }
    }
    spng_ctx_free(context);
    return found;
  }
  if (extension == ".webp") {
    int width = 0, height = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(data.data(), data.size(), &width, &height);
    if (pixels == nullptr) return std::nullopt;
    WebPFree(pixels);
    return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  if (extension == ".avif") {
    avifDecoder* decoder = avifDecoderCreate();
    avifImage* image = avifImageCreateEmpty();
    std::optional<Dimensions> found;
    if (avifDecoderReadMemory(decoder, image, data.data(), data.size()) == AVIF_RESULT_OK) {
      found = Dimensions{image->width, image->height};
    }
    avifImageDestroy(image);
    avifDecoderDestroy(decoder);
    return found;
  }
  return std::nullopt;
}

// The long edge an input of `width` x `height` gets at `size` (never enlarged; 0 keeps it).
inline Dimensions expected_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t long_edge = std::max(width, height);
  if (size == 0 || long_edge <= size) return {width, height};
  auto scaled = [&](std::uint32_t edge) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>((std::uint64_t{edge} * size + long_edge / 2) / long_edge));
  };
  return width >= height ? Dimensions{size, scaled(height)} : Dimensions{scaled(width), size};
}

// Names of the regular files directly in `dir`, sorted.
inline std::vector<std::string> file_names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tosvik::test
