#pragma once
// Shared pieces of the conversion-job tests: a recording event sink, input folders of
// generated photos, requests, and output sizes read by the image libraries themselves.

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
#include "common/output_checks.hpp"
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

using testing::fresh_folder;

inline void write_bytes(const std::string& path, const Bytes& data) { testing::write_file(path, data); }

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes png_photo(std::uint32_t width, std::uint32_t height) {
  const PixelImage image = testing::quadrant_image(width, height);
  testing::PngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.rows.assign(image.u8().begin(), image.u8().end());
  return testing::encode_png(fixture);
}

inline ResizeRequest request_for(std::vector<std::string> files, std::vector<std::uint32_t> sizes,
                                 OutputFormat format = OutputFormat::jpeg) {
  ResizeRequest request;
  request.files = std::move(files);
  request.sizes = std::move(sizes);
  request.settings.output_format = format;
  request.settings.quality_mode = QualityMode::quality;
  request.settings.quality = 80;
  request.settings.avif_opts.speed = 10;
  request.settings.png_opts.compression = 0;
  return request;
}

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// The size of an output as its format's own library decodes it; nothing when it does not.
inline std::optional<Dimensions> decoded_dimensions(const std::string& path) {
  const auto image = testing::decode_with_library(path);
  if (!image) return std::nullopt;
  return Dimensions{image->width, image->height};
}

// The long edge an input of `width` x `height` gets at `size` (never enlarged; 0 keeps it).
inline Dimensions expected_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t long_edge = std::max(width, height);
  if (size == 0 || long_edge <= size) return {width, height};
  auto scaled = [&](std::uint32_t edge) {
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>((std::uint64_t{edge} * size + long_edge / 2) / long_edge));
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
