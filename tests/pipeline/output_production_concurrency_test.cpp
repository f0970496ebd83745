#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/image_fixtures.hpp"
#include "common/input_photos.hpp"
#include "common/output_checks.hpp"
#include "metadata/jpeg_app1.hpp"
#include "pipeline/output_naming.hpp"
#include "pipeline/output_production.hpp"

namespace tosvik {
namespace {

// Workers making outputs of different files at once: each creates the shared output folder,
// reads and patches its own EXIF and XMP, turns its pixels on its own resizer, and writes.
TEST(OutputProductionConcurrency, WorkersShareFoldersButNothingElse) {
  const std::string folder = testing::temp_dir() + "/concurrent";
  std::filesystem::create_directories(folder);
  const std::string input = folder + "/in.jpg";
  constexpr int kWorkers = 4;
  const PixelImage stored = testing::turned_clockwise(testing::quadrant_image(48, 32), 3);
  ImageMetadata metadata;
  metadata.exif = build_exif_app1_segment(testing::photo_exif(6, 32, 48, true, true));
  const std::string xmp = testing::photo_xmp(6, 32, 48);
  metadata.xmp = build_xmp_app1_segment(Bytes(xmp.begin(), xmp.end()));
  OutputSettings png_settings;
  png_settings.output_format = OutputFormat::png;
  png_settings.quality = 80;
  png_settings.avif_opts.speed = 10;
  png_settings.keep_metadata = MetadataMode::none;
  OutputSettings jpeg_settings = png_settings;
  jpeg_settings.output_format = OutputFormat::jpeg;
  jpeg_settings.resample = ResampleMode::bilinear;
  jpeg_settings.quality_mode = QualityMode::filesize;
  jpeg_settings.target_kb = 4;
  jpeg_settings.keep_metadata = MetadataMode::strip_gps;
  std::vector<Status> results(kWorkers * 2);
  OutputFolders folders;  // shared by the workers, as in a job
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        const std::string stem = "worker" + std::to_string(w);
        // PNG turns the pixels by the EXIF orientation; JPEG keeps the orientation and the
        // metadata.
        results[w * 2] = produce_output(input, stored, 24, png_settings, metadata, stem, folders);
        results[w * 2 + 1] = produce_output(input, PixelImage(stored), 24, jpeg_settings, metadata, stem, folders);
      });
    }
  }
  for (const Status& result : results) EXPECT_TRUE(result) << result.error().message;
  for (int w = 0; w < kWorkers; ++w) {
    const std::string stem = "worker" + std::to_string(w);
    auto png = testing::decode_with_library(planned_output_path(input, stem, 24, OutputFormat::png, false));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 24u);
    EXPECT_EQ(png->height, 16u);
    EXPECT_TRUE(std::filesystem::exists(planned_output_path(input, stem, 24, OutputFormat::jpeg, false)));
  }
}

}  // namespace
}  // namespace tosvik
