/*
 * Exercises produce_output end to end: images, either decoded from the suite's input photos or
 * built in memory, are resized, turned by their EXIF orientation, given or stripped of metadata,
 * encoded and written into a folder named after the format and size. OutputCall holds one output's
 * arguments and predicts its path through planned_output_path, so each check reads back exactly
 * the file that was asked for. produce_lent and produce_owned give each call a fresh OutputFolders
 * and pass the image by reference or by move; produce_from_file first runs decode_input and
 * apply_color_policy, as the per-file step does. Results are checked by decoding the written files
 * with a library and by one batched read of exiftool's metadata facts per test. The fixture writes
 * the input photos once per suite, and every test reaches them only through photo() or photos_.
 */
#include "pipeline/output_production.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/input_photos.hpp"
#include "common/output_checks.hpp"
#include "common/test_profiles.hpp"
#include "common/test_support.hpp"
#include "metadata/jpeg_app1.hpp"
#include "pipeline/color_policy.hpp"
#include "pipeline/output_naming.hpp"
#include "pipeline/quality_search.hpp"
#include "platform/os_error.hpp"

namespace tosvik {
namespace {

namespace fs = std::filesystem;
using testing::fresh_folder;
using testing::InputPhoto;
using testing::MetadataFacts;

// The quadrant colors, in the order testing::quadrant_colors reports them, of a picture that is
// shown the right way up; expect_upright compares every output against this list.
const std::vector<std::uint32_t> kUpright{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
// All four output formats, so that each loop below covers every encoder.
constexpr OutputFormat kFormats[] = {OutputFormat::jpeg, OutputFormat::png, OutputFormat::webp, OutputFormat::avif};
// All three metadata modes; together with kFormats this gives the 3 × 4 grid of
// EveryMetadataModeFormatAndSize.
constexpr MetadataMode kModes[] = {MetadataMode::all, MetadataMode::strip_gps, MetadataMode::none};

// Gives each mode a short name for output stems and traces, so outputs made in different modes
// never share a path.
const char* mode_name(MetadataMode mode) {
  switch (mode) {
    case MetadataMode::all: return "all";
    case MetadataMode::strip_gps: return "strip_gps";
    case MetadataMode::none: return "none";
  }
  // Reached only by a value outside the three listed enumerators; it returns an empty name rather
  // than falling off the end of the function.
  return "";
}

// The settings the tests start from: PNG, fixed quality 80, the fastest AVIF encoding.
OutputSettings png_settings() {
  // Every other setting keeps its default, so a test only spells out what it is about.
  OutputSettings settings;
  settings.output_format = OutputFormat::png;
  settings.quality = 80;
  settings.avif_opts.speed = 10;
  return settings;
}

// The arguments of one output; each test changes what it is about.
struct OutputCall {
  // 120 is smaller than the photos, so by default the output is reduced; a test wanting the full
  // size uses a larger value or format_only.
  std::uint32_t size = 120;
  OutputSettings settings = png_settings();
  std::string stem = "out";

  // Asks output_naming for the path the output will have, passing the same format and format_only
  // that produce_output receives, so the tests never build folder or file names by hand.
  std::string output_path(const std::string& input) const {
    return planned_output_path(input, stem, size, settings.output_format, settings.format_only);
  }
};

// Passes the image as a const reference; LentImageAndMetadataStayUnchanged relies on this overload
// to check that a borrowed image is left as it was.
Status produce_lent(const std::string& input, const PixelImage& image, const ImageMetadata& metadata,
                    const OutputCall& c) {
  // A fresh OutputFolders per call keeps folder state from one output out of the next, even when
  // two calls write into the same folder.
  OutputFolders folders;  // each call as a job of its own
  return produce_output(input, image, c.size, c.settings, metadata, c.stem, folders);
}

// Takes the image by value and moves it on, so produce_output may reuse its buffer;
// produce_from_file hands over each decoded image this way.
Status produce_owned(const std::string& input, PixelImage image, const ImageMetadata& metadata, const OutputCall& c) {
  OutputFolders folders;
  return produce_output(input, std::move(image), c.size, c.settings, metadata, c.stem, folders);
}

// The whole road of one output from the input file, as the per-file step takes it.
Status produce_from_file(const std::string& input, const OutputCall& c,
                         ColorProfileMode color_mode = ColorProfileMode::convert_srgb) {
  // Passes the negation of format_only and the output size on to the decoder, as the per-file step
  // does for the same settings.
  auto decoded = decode_input(input, !c.settings.format_only, c.size);
  // A decode failure is returned as the error of the whole output, which
  // EveryInputKindComesOutUpright expects for undecodable inputs; nothing has been written at that
  // point.
  if (!decoded) return fail(decoded.error());
  // Untagged images are assigned sRGB; the output format is passed so the policy can depend on it.
  // The color mode defaults to converting to sRGB, and only PreservedProfileTravelsWithEveryFormat
  // asks for preserve.
  auto image = apply_color_policy(std::move(decoded->image), decoded->metadata, color_mode,
                                  UntaggedProfilePolicy::assign_srgb, c.settings.output_format);
  if (!image) return fail(image.error());
  // The decoded metadata goes on with the converted image, so orientation, EXIF, XMP and profile
  // all reach produce_owned.
  return produce_owned(input, std::move(*image), decoded->metadata, c);
}

class OutputProduction : public ::testing::Test {
 protected:
  // Runs once before the suite's tests: the photos are written into one fresh folder and kept on
  // the heap so that TearDownTestSuite can free them.
  static void SetUpTestSuite() {
    folder_ = fresh_folder("photos");
    photos_ = new std::vector<InputPhoto>(testing::write_input_photos(folder_));
  }
  // Runs once after the last test; resetting the pointer to null means a later use fails at once
  // instead of reading freed memory.
  static void TearDownTestSuite() {
    delete photos_;
    photos_ = nullptr;
  }
  // Looks a photo up by file name among those written at suite setup; valid only between
  // SetUpTestSuite and TearDownTestSuite.
  static const InputPhoto& photo(const std::string& name) { return testing::photo_named(*photos_, name); }

  static std::string folder_;
  static std::vector<InputPhoto>* photos_;
};

// Static members need a single definition outside the class; the pointer starts null until
// SetUpTestSuite runs.
std::string OutputProduction::folder_;
std::vector<InputPhoto>* OutputProduction::photos_ = nullptr;

// Decodes an output, checks it with exiftool's facts and shows it upright.
void expect_upright(const std::string& path, const MetadataFacts& facts, std::uint32_t width, std::uint32_t height) {
  // ASSERT inside a void helper returns only from this helper, so the caller goes on; the path is
  // streamed into the failure message to tell outputs apart.
  auto decoded = testing::decode_with_library(path);
  ASSERT_TRUE(decoded) << path;
  // The decoder's size and exiftool's size must agree, so the stored pixels and the metadata
  // describe the same image.
  EXPECT_EQ(facts.width, decoded->width);
  EXPECT_EQ(facts.height, decoded->height);
  // Applies the orientation the file itself declares, taking 1 when it has none, so a JPEG that
  // keeps orientation 6 and a PNG whose pixels were turned both count as upright.
  const PixelImage shown = testing::as_displayed(*decoded, facts.orientation.value_or(1));
  EXPECT_EQ(shown.width, width);
  EXPECT_EQ(shown.height, height);
  EXPECT_EQ(testing::quadrant_colors(shown), kUpright);
}

// Covers 3 modes × 4 formats × 2 sizes, which is 24 outputs from one oriented JPEG, then reads all
// of their metadata in a single batch.
TEST_F(OutputProduction, EveryMetadataModeFormatAndSize) {
  const InputPhoto& input = photo("oriented.jpg");
  struct Made {
    OutputCall call;
    std::string path;
  };
  std::vector<Made> made;
  for (MetadataMode mode : kModes) {
    for (OutputFormat format : kFormats) {
      for (std::uint32_t size : {120u, 400u}) {
        OutputCall call;
        call.size = size;
        call.settings.output_format = format;
        call.settings.keep_metadata = mode;
        // The stem carries the mode; format and size already give each output its own folder, so
        // none of the 24 paths coincide.
        call.stem = std::string("oriented-") + mode_name(mode);
        const Status status = produce_from_file(input.path, call);
        ASSERT_TRUE(status) << status.error().message;
        made.push_back({call, call.output_path(input.path)});
      }
    }
  }
  // The paths are collected so exiftool runs once over all outputs instead of once per file.
  std::vector<std::string> paths;
  for (const Made& m : made) paths.push_back(m.path);
  const auto facts = testing::read_metadata_facts(paths);
  for (const Made& m : made) {
    SCOPED_TRACE(m.path);
    // The folder and name as the user sees them.
    const OutputFormat format = m.call.settings.output_format;
    // Builds the expected folder by hand, for example a 120 px PNG lands in the format word for
    // PNG followed by "_120px", so that this test alone would catch a change in the naming scheme.
    const std::string folder = std::string(format_folder_word(format)) + "_" + std::to_string(m.call.size) + "px";
    EXPECT_EQ(m.path, folder_ + "/" + folder + "/" + m.call.stem + "." + std::string(format_extension(format)));
    ASSERT_TRUE(facts.count(m.path));
    const MetadataFacts& f = facts.at(m.path);
    EXPECT_FALSE(f.error) << *f.error;
    // Never enlarged: 400 keeps the photo's own size.
    const std::uint32_t width = m.call.size == 120 ? 120 : testing::kPhotoWidth;
    const std::uint32_t height = m.call.size == 120 ? 80 : testing::kPhotoHeight;
    expect_upright(m.path, f, width, height);
    // Both all and strip_gps keep EXIF; only none drops it.
    const bool keeps_exif = m.call.settings.keep_metadata != MetadataMode::none;
    const bool jpeg = format == OutputFormat::jpeg;
    EXPECT_EQ(f.has_exif, keeps_exif);
    if (keeps_exif) {
      // JPEG carries the orientation instead of turning the pixels.
      EXPECT_EQ(f.orientation, jpeg ? 6 : 1);
    }
    // GPS and XMP survive only in all mode: strip_gps removes the GPS data and the XMP packet
    // along with it.
    EXPECT_EQ(f.has_gps, m.call.settings.keep_metadata == MetadataMode::all);
    EXPECT_EQ(f.has_xmp, m.call.settings.keep_metadata == MetadataMode::all);
    if (m.call.settings.keep_metadata == MetadataMode::all) {
      // The XMP sizes must have been rewritten to the output's own pixel size, not left at the
      // source's.
      EXPECT_EQ(f.xmp_width, f.width);
      EXPECT_EQ(f.xmp_height, f.height);
      EXPECT_EQ(f.xmp_orientation, jpeg ? 6 : 1);
    }
    // Every output here carries an ICC profile whose description names sRGB, because
    // produce_from_file converts to sRGB by default.
    ASSERT_TRUE(f.icc_description);
    EXPECT_NE(f.icc_description->find("sRGB"), std::string::npos) << *f.icc_description;
  }
}

// Runs every input photo through every format at size 200; a decodable 3:2 photo comes out as 200
// × 133, since 200 / 1.5 is 133.3.
TEST_F(OutputProduction, EveryInputKindComesOutUpright) {
  std::vector<std::string> paths;
  for (const InputPhoto& input : *photos_) {
    SCOPED_TRACE(input.name);
    for (OutputFormat format : kFormats) {
      OutputCall call;
      call.size = 200;
      call.settings.output_format = format;
      // The stem is derived from the input file name, so inputs sharing a folder still get
      // separate output files.
      call.stem = output_stem(input.path);
      const Status status = produce_from_file(input.path, call);
      // An undecodable input must fail and leave no output file behind in any format.
      if (!input.decodable) {
        EXPECT_FALSE(status);
        EXPECT_FALSE(fs::exists(call.output_path(input.path)));
        continue;
      }
      ASSERT_TRUE(status) << status.error().message;
      paths.push_back(call.output_path(input.path));
    }
  }
  // Facts are read only for the outputs that were written; the undecodable inputs never added a
  // path.
  const auto facts = testing::read_metadata_facts(paths);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const MetadataFacts& f = facts.at(path);
    expect_upright(path, f, 200, 133);
    // The rotated and photo inputs are matched by their file names within the output paths.
    if (path.find("/rotated.") != std::string::npos || path.find("/photo.") != std::string::npos) {
      // Turned by the container already: the EXIF orientation is reset in every format.
      EXPECT_EQ(f.orientation, 1);
    }
  }
}

// With the preserve color mode, the wide-gamut 16-bit PNG's own profile must reach every format
// unchanged, compared by the description exiftool reports.
TEST_F(OutputProduction, PreservedProfileTravelsWithEveryFormat) {
  const InputPhoto& input = photo("wide16.png");
  std::vector<std::string> paths;
  for (OutputFormat format : kFormats) {
    OutputCall call;
    call.settings.output_format = format;
    call.stem = "wide-preserved";
    const Status status = produce_from_file(input.path, call, ColorProfileMode::preserve);
    ASSERT_TRUE(status) << status.error().message;
    paths.push_back(call.output_path(input.path));
  }
  const auto facts = testing::read_metadata_facts(paths);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(facts.at(path).icc_description, input.icc_description);
  }
}

// Metadata with only the flags and segments a test sets.
ImageMetadata metadata_with_exif(std::uint16_t orientation) {
  // Only exif is set; the other fields keep their defaults, so orientation_applied stays false and
  // there is no XMP or profile.
  ImageMetadata metadata;
  metadata.exif = build_exif_app1_segment(testing::exif_with_orientation(orientation));
  return metadata;
}

// Each row names whether the EXIF is unusable, whether the XMP is unreadable and the metadata
// mode, and gives the error message expected, or nullptr when the output must be written. An
// unusable EXIF refuses only the modes that keep EXIF, and is reported before an unreadable XMP;
// an unreadable XMP refuses only all, the one mode that keeps XMP.
TEST_F(OutputProduction, MetadataGuards) {
  const PixelImage image = testing::quadrant_image(8, 6);
  struct Case {
    const char* name;
    bool exif_unusable;
    bool xmp_unreadable;
    MetadataMode mode;
    const char* message;  // nullptr: written
  } cases[] = {
      {"unusable EXIF, all", true, false, MetadataMode::all, exif_unusable_message},
      {"unusable EXIF, strip_gps", true, false, MetadataMode::strip_gps, exif_unusable_message},
      {"unusable EXIF, none", true, false, MetadataMode::none, nullptr},
      {"unusable EXIF before unreadable XMP", true, true, MetadataMode::all, exif_unusable_message},
      {"unreadable XMP, all", false, true, MetadataMode::all, xmp_unreadable_message},
      {"unreadable XMP, strip_gps", false, true, MetadataMode::strip_gps, nullptr},
      {"unreadable XMP, none", false, true, MetadataMode::none, nullptr},
  };
  // Outputs from the rows that succeed; afterwards exiftool checks that none of them carries the
  // XMP segment.
  std::vector<std::string> written;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ImageMetadata metadata;
    metadata.exif_unusable = c.exif_unusable;
    if (c.exif_unusable) metadata.exif_unusable_cause = "the rule that refused";
    metadata.xmp_unreadable = c.xmp_unreadable;
    // Every row carries an XMP segment, so a written output without XMP shows that the mode
    // dropped it.
    metadata.xmp = build_xmp_app1_segment(Bytes{'<', 'x', '/', '>'});
    OutputCall call;
    call.settings.keep_metadata = c.mode;
    // A fresh folder per row, so the check that no output folder exists after a refusal cannot be
    // fooled by an earlier row.
    const std::string input = fresh_folder("guards-" + std::to_string(i)) + "/in.png";
    const Status status = produce_lent(input, image, metadata, call);
    if (c.message == nullptr) {
      ASSERT_TRUE(status) << status.error().message;
      written.push_back(call.output_path(input));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.message);
      // The user sees the message; the rule behind a refused EXIF stays with the error.
      EXPECT_EQ(status.error().cause, c.message == exif_unusable_message ? "the rule that refused" : "");
      // Refused before anything is made, the folder included.
      EXPECT_FALSE(fs::exists(fs::path(call.output_path(input)).parent_path()));
    }
  }
  // None of the written outputs may carry the XMP.
  for (const auto& [path, facts] : testing::read_metadata_facts(written)) EXPECT_FALSE(facts.has_xmp) << path;
  // Neither "/" nor the empty string has a parent folder to hold an output folder, and both are
  // refused with the same message.
  for (const char* path : {"/", ""}) {
    const Status status = produce_lent(path, image, ImageMetadata{}, OutputCall{});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "No parent dir");
  }
}

// An eXIf chunk without data holds no EXIF: in every mode and whichever way the PNG decodes, the
// file converts as the same file without the chunk does.
TEST_F(OutputProduction, EmptyExifChunkConvertsAsNoExif) {
  // Three PNG encodings of the same pixels: 8-bit, 16-bit and 8-bit with interlacing, so every
  // decoding path meets the empty chunk.
  const struct {
    const char* name;
    std::uint8_t depth;
    bool interlaced;
  } images[] = {{"rgb8", 8, false}, {"rgb16", 16, false}, {"rgb8-interlaced", 8, true}};
  constexpr std::uint32_t kWidth = 40, kHeight = 30;
  // The PNG signature is 8 bytes and the IHDR chunk 25 (4 length, 4 type, 13 data, 4 CRC), so 33
  // is the offset right after IHDR, where the eXIf chunk is spliced in.
  constexpr std::size_t kAfterIhdr = 33;
  const Bytes empty_exif = test::png_chunk("eXIf", {});
  std::vector<std::string> outputs;
  for (const auto& image : images) {
    // Three samples per RGB pixel: 3 bytes at depth 8 and 6 bytes at depth 16.
    const std::size_t pixel_size = 3u * image.depth / 8;
    Bytes pixels(kWidth * kHeight * pixel_size);
    // A fixed pattern of varied bytes, so both files hold identical and non-trivial pixels.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    // The 2 passed here is PNG color type 2, truecolor RGB; the scanlines are compressed
    // unfiltered.
    const Bytes plain = test::png_with_image_data(
        kWidth, kHeight, image.depth, 2, image.interlaced,
        test::zlib_compress(test::unfiltered_scanlines(pixels, kWidth, kHeight, pixel_size, image.interlaced)));
    Bytes with_empty_exif = plain;
    with_empty_exif.insert(with_empty_exif.begin() + kAfterIhdr, empty_exif.begin(), empty_exif.end());
    for (MetadataMode mode : kModes) {
      SCOPED_TRACE(::testing::Message() << image.name << ", " << mode_name(mode));
      const std::string name = fmt::format("empty-exif-{}-{}", image.name, mode_name(mode));
      // The plain and the patched file get separate folders for each image and mode, so both
      // outputs can be compared byte for byte at the same relative name.
      const std::string plain_input = testing::write_file(fresh_folder(name + "-plain") + "/in.png", plain);
      const std::string input = testing::write_file(fresh_folder(name) + "/in.png", with_empty_exif);
      OutputCall call;
      call.size = 20;
      call.settings.keep_metadata = mode;
      ASSERT_TRUE(produce_from_file(plain_input, call));
      const Status status = produce_from_file(input, call);
      EXPECT_TRUE(status) << status.error().message;
      if (!status) continue;
      // Byte equality means the empty chunk changed nothing at all in the output, neither pixels
      // nor metadata.
      EXPECT_EQ(testing::read_file(call.output_path(input)), testing::read_file(call.output_path(plain_input)));
      outputs.push_back(call.output_path(input));
    }
  }
  // No output may claim EXIF, including those made in all mode.
  for (const auto& [path, facts] : testing::read_metadata_facts(outputs)) EXPECT_FALSE(facts.has_exif) << path;
}

// Pins the largest ICC profile a JPEG output accepts: one byte more is refused, exactly that many
// is written.
TEST_F(OutputProduction, JpegProfileLimit) {
  const std::string input = fresh_folder("icc-limit") + "/in.png";
  const PixelImage image = testing::quadrant_image(16, 16);
  // 255 × 65519 = 16,711,345 bytes.
  constexpr std::size_t kLargest = 255 * 65519;
  OutputCall call;
  call.settings.output_format = OutputFormat::jpeg;
  ImageMetadata metadata;
  metadata.icc_profile = Bytes(kLargest + 1, 0x11);
  Status status = produce_lent(input, image, metadata, call);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, jpeg_icc_too_large_message);
  // The refusal comes after the output folder is created but before any file is written, so the
  // folder exists and the file does not.
  EXPECT_TRUE(fs::is_directory(fs::path(call.output_path(input)).parent_path()));
  EXPECT_FALSE(fs::exists(call.output_path(input)));

  metadata.icc_profile->resize(kLargest);
  status = produce_lent(input, image, metadata, call);
  ASSERT_TRUE(status) << status.error().message;
  // The whole profile is inside the file, so the file must be larger than the profile.
  EXPECT_GT(fs::file_size(call.output_path(input)), kLargest);

  // Other formats have no such limit.
  metadata.icc_profile->resize(kLargest + 1);
  // Same input and profile size, but PNG writes into its own format folder and accepts the profile
  // one byte over the JPEG limit.
  call.settings.output_format = OutputFormat::png;
  const Status png = produce_lent(input, image, metadata, call);
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_TRUE(fs::exists(call.output_path(input)));
}

// Transparent pixels become white in JPEG, which has no alpha channel, while PNG keeps the alpha
// values as given.
TEST_F(OutputProduction, TransparencyBecomesWhiteInJpegOnly) {
  const std::string input = fresh_folder("alpha") + "/in.png";
  // Left half fully transparent red, right half opaque blue.
  PixelImage image{16, 16, PixelLayout::rgba8, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (std::size_t p = 0; p < 256; ++p) {
    // Columns 8 to 15 of each 16-pixel row form the right half.
    const bool right = p % 16 >= 8;
    std::uint8_t* px = &image.u8()[p * 4];
    px[0] = right ? 0 : 255, px[1] = 0, px[2] = right ? 255 : 0, px[3] = right ? 255 : 0;
  }
  for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::png}) {
    OutputCall call;
    call.settings.output_format = format;
    // Quality 100 with 4:4:4 chroma keeps colors close enough for the tolerance of 5 used below.
    call.settings.quality = 100;
    call.settings.jpeg_opts.chroma_subsampling = "4:4:4";
    ASSERT_TRUE(produce_lent(input, image, ImageMetadata{}, call));
    auto decoded = testing::decode_with_library(call.output_path(input));
    ASSERT_TRUE(decoded);
    // Samples a pixel at row 4, column 2, in the transparent half and one at column 13 in the
    // opaque half, reading four samples per pixel.
    const std::uint8_t* left = &decoded->u8()[(4 * 16 + 2) * 4];
    const std::uint8_t* right = &decoded->u8()[(4 * 16 + 13) * 4];
    if (format == OutputFormat::jpeg) {
      // The transparent red must come out white, not red and not black, which shows it was
      // flattened onto white rather than having its alpha dropped.
      for (int c = 0; c < 3; ++c) EXPECT_GE(left[c], 250) << c;
      EXPECT_LE(right[0], 5);
      EXPECT_LE(right[1], 5);
      EXPECT_GE(right[2], 250);
    } else {
      EXPECT_EQ(left[3], 0);  // PNG keeps the alpha channel
      EXPECT_EQ(right[3], 255);
    }
  }
}

// Every case carries a 40-byte profile, so each output needs the extended VP8X header with the ICC
// flag set.
TEST_F(OutputProduction, WebpVp8xFlagsTellTheProfileAndVisibleTransparency) {
  const std::string input = fresh_folder("webp-flags") + "/in.png";
  ImageMetadata metadata;
  metadata.icc_profile = testing::patterned_bytes(40);
  // Builds a fully white, fully opaque 10 × 6 RGBA image and then sets one pixel's alpha; pixel 59
  // is the last pixel.
  const auto rgba = [](std::size_t pixel, std::uint8_t alpha) {
    PixelImage image{10, 6, PixelLayout::rgba8, std::vector<std::uint8_t>(10 * 6 * 4, 255)};
    image.u8()[pixel * 4 + 3] = alpha;
    return image;
  };
  const struct {
    const char* name;
    PixelImage image;
    std::uint8_t flags;
  } cases[] = {
      {"RGB", {10, 6, PixelLayout::rgb8, std::vector<std::uint8_t>(10 * 6 * 3, 200)}, 0x20},
      {"opaque RGBA", rgba(0, 255), 0x20},
      {"one alpha of 254", rgba(59, 254), 0x30},
      {"one alpha of 0", rgba(0, 0), 0x30},
  };
  for (bool lossless : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lossless ? " lossless" : " lossy"));
      OutputCall call;
      call.settings.output_format = OutputFormat::webp;
      call.settings.webp_opts.lossless = lossless;
      ASSERT_TRUE(produce_lent(input, c.image, metadata, call));
      const Bytes webp = testing::read_file(call.output_path(input));
      ASSERT_GT(webp.size(), 30u);
      // In the WebP container the first chunk's type follows the 12-byte RIFF header, its flags
      // byte is at offset 20, and the canvas width and height minus one are 24-bit little-endian
      // values at 24 and 27.
      EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
      EXPECT_EQ(webp[20], c.flags);
      // Masking to 24 bits drops the byte that the 32-bit read takes from the next field; 9 and 5
      // give the 10 × 6 canvas.
      EXPECT_EQ(*load_u32le(webp, 24) & 0xFFFFFF, 9u);  // width − 1
      EXPECT_EQ(*load_u32le(webp, 27) & 0xFFFFFF, 5u);  // height − 1
    }
  }
}

// A target of 0 KB is refused only where a size search would run, namely lossy JPEG, AVIF and WebP
// in filesize mode; formats or modes that never search write the file regardless.
TEST_F(OutputProduction, EncodingModeAndSizeLimit) {
  const std::string input = fresh_folder("limits") + "/in.png";
  const PixelImage image = testing::quadrant_image(32, 32);
  struct Case {
    const char* name;
    OutputFormat format;
    bool lossless;
    QualityMode quality_mode;
    const char* message;
  } cases[] = {
      {"JPEG search", OutputFormat::jpeg, false, QualityMode::filesize, zero_size_limit_message},
      {"AVIF search", OutputFormat::avif, false, QualityMode::filesize, zero_size_limit_message},
      {"lossy WebP search", OutputFormat::webp, false, QualityMode::filesize, zero_size_limit_message},
      {"PNG ignores the limit", OutputFormat::png, false, QualityMode::filesize, nullptr},
      {"lossless WebP ignores the limit", OutputFormat::webp, true, QualityMode::filesize, nullptr},
      // The request reader maps every text but "filesize" (letter case, blanks) to a fixed quality.
      {"fixed quality ignores the limit", OutputFormat::jpeg, false, QualityMode::quality, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputCall call;
    call.settings.output_format = c.format;
    call.settings.webp_opts.lossless = c.lossless;
    call.settings.quality_mode = c.quality_mode;
    call.settings.target_kb = 0;
    const Status status = produce_lent(input, image, ImageMetadata{}, call);
    if (c.message == nullptr) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.message);
    }
  }
}

// Noise, so that the encoded size really depends on the quality.
PixelImage noise_image(std::uint32_t width, std::uint32_t height) {
  // The buffer size is computed in std::size_t so the product cannot overflow a 32-bit value.
  PixelImage image{width, height, PixelLayout::rgb8, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // The fixed seed 7 makes the noise, and so every encoded size, the same on every run.
  std::mt19937 random(7);
  for (auto& sample : image.u8()) sample = static_cast<std::uint8_t>(random());
  return image;
}

// The size search must count the metadata it will add: with about 12 KB of XMP, EXIF with GPS and
// a profile, each searched format must still stay within 24 KB and keep all of that metadata.
TEST_F(OutputProduction, SizeLimitLeavesRoomForMetadata) {
  const std::string input = fresh_folder("reserve") + "/in.png";
  const PixelImage image = noise_image(160, 120);
  // An XMP packet of about 12 KB and EXIF with GPS: more than the gap a search without reserve
  // would leave below the limit.
  std::string xmp = testing::photo_xmp(1, 160, 120);
  // Pads the description inside the RDF element so the packet stays well-formed XMP while growing
  // by 12000 bytes.
  xmp.insert(xmp.find("</rdf:Description>"), "<dc:description>" + std::string(12000, 'x') + "</dc:description>");
  ImageMetadata metadata;
  metadata.exif = build_exif_app1_segment(testing::photo_exif(1, 160, 120, true, true));
  metadata.xmp = build_xmp_app1_segment(Bytes(xmp.begin(), xmp.end()));
  metadata.icc_profile = test::adobe_rgb_profile_named("Adobe RGB (1998) test");
  ASSERT_TRUE(metadata.exif && metadata.xmp);
  constexpr std::uint32_t kLimitKb = 24;
  std::vector<std::string> paths;
  for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::webp, OutputFormat::avif}) {
    SCOPED_TRACE(format_extension(format));
    OutputCall call;
    call.settings.output_format = format;
    call.settings.quality_mode = QualityMode::filesize;
    call.settings.target_kb = kLimitKb;
    const Status status = produce_lent(input, image, metadata, call);
    ASSERT_TRUE(status) << status.error().message;
    // 24 KB is 24 × 1024 = 24576 bytes, and the whole file, metadata included, must fit.
    EXPECT_LE(fs::file_size(call.output_path(input)), kLimitKb * 1024u);
    paths.push_back(call.output_path(input));
  }
  const auto facts = testing::read_metadata_facts(paths);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(facts.at(path).has_xmp);
    EXPECT_TRUE(facts.at(path).has_gps);
    EXPECT_EQ(facts.at(path).icc_description, "Adobe RGB (1998) test");
  }

  // A limit the metadata alone fills: no quality fits, and nothing is written.
  OutputCall call;
  call.settings.output_format = OutputFormat::jpeg;
  call.settings.quality_mode = QualityMode::filesize;
  // 8 KB is less than the 12 KB of XMP alone, so even the lowest quality cannot fit.
  call.settings.target_kb = 8;
  call.stem = "too-small";
  const Status status = produce_lent(input, image, metadata, call);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, no_quality_fits_message);
  // When the search fails, no output file is left behind.
  EXPECT_FALSE(fs::exists(call.output_path(input)));
}

// format_only keeps the pixel size whatever size is passed; the folder word becomes "fmt" in place
// of a pixel count, and the odd 37 × 23 size shows nothing was rounded.
TEST_F(OutputProduction, FormatOnlyKeepsThePixelSize) {
  const std::string input = fresh_folder("format-only") + "/in.tiff";
  OutputCall call;
  call.settings.format_only = true;
  call.size = 0;
  const Status status = produce_lent(input, noise_image(37, 23), ImageMetadata{}, call);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(call.output_path(input), fs::path(input).parent_path().string() + "/PNG_fmt/out.png");
  auto decoded = testing::decode_with_library(call.output_path(input));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 37u);
  EXPECT_EQ(decoded->height, 23u);
}

// Each image is lent to four outputs that turn, flatten or resize it, and must then equal its copy
// in every field, as must the EXIF.
TEST_F(OutputProduction, LentImageAndMetadataStayUnchanged) {
  const std::string input = fresh_folder("lent") + "/in.jpg";
  struct Case {
    const char* name;
    PixelImage image;
  } cases[] = {
      {"RGB", testing::quadrant_image(40, 30)},
      {"RGBA", testing::with_alpha(testing::quadrant_image(40, 30), 100)},
      {"16-bit grey with alpha", {40, 30, PixelLayout::gray_alpha16, std::vector<std::uint16_t>(40 * 30 * 2, 30000)}},
  };
  const ImageMetadata metadata = metadata_with_exif(6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelImage before = c.image;
    const ImageMetadata metadata_before = metadata;
    // Turned (PNG, EXIF orientation 6, no metadata kept), flattened (JPEG), and both with a
    // size that needs no reduction.
    for (OutputFormat format : {OutputFormat::png, OutputFormat::jpeg}) {
      // 20 forces a reduction; 100 needs none, which exercises the path where the image could
      // otherwise be passed through without copying.
      for (std::uint32_t size : {20u, 100u}) {
        OutputCall call;
        call.settings.output_format = format;
        call.size = size;
        call.settings.keep_metadata = MetadataMode::none;
        ASSERT_TRUE(produce_lent(input, c.image, metadata, call));
      }
    }
    EXPECT_EQ(c.image.width, before.width);
    EXPECT_EQ(c.image.height, before.height);
    EXPECT_EQ(c.image.layout, before.layout);
    EXPECT_EQ(c.image.samples, before.samples);
    EXPECT_EQ(metadata.exif, metadata_before.exif);
  }
}

// EXIF orientation values that must turn the pixels and those that must not, in PNG output
// that keeps no metadata.
TEST_F(OutputProduction, ExifOrientationValues) {
  // Each case stores the upright picture the way its orientation would show it upright, writes PNG
  // without metadata, and checks whether the output is upright or exactly as stored.
  const std::string input = fresh_folder("orientation") + "/in.png";
  const PixelImage upright = testing::quadrant_image(40, 20);
  // An Orientation entry of type RATIONAL (5) pointing at 6/1.
  const Bytes rational{'M', 'M', 0, 42, 0,  0, 0, 8, 0, 1, 0x01, 0x12, 0, 5, 0, 0, 0,
                       1,   0,   0, 0,  26, 0, 0, 0, 0, 0, 0,    0,    6, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::optional<Bytes> exif;
    bool orientation_applied;
    // The stored picture is made by mirroring the upright one when mirror_before is set and then
    // turning it this many quarters clockwise.
    unsigned quarters_before;  // stored = upright, mirrored first when mirror_before, then turned
    bool mirror_before;
    bool turned;  // the output is the upright picture
  } cases[] = {
      {"2", testing::exif_with_orientation(2), false, 0, true, true},
      {"3", testing::exif_with_orientation(3), false, 2, false, true},
      {"5", testing::exif_with_orientation(5), false, 3, true, true},
      {"6", testing::exif_with_orientation(6), false, 3, false, true},
      {"7", testing::exif_with_orientation(7), false, 1, true, true},
      {"8", testing::exif_with_orientation(8), false, 1, false, true},
      {"0", testing::exif_with_orientation(0), false, 0, false, false},
      {"9", testing::exif_with_orientation(9), false, 0, false, false},
      {"RATIONAL", rational, false, 0, false, false},
      {"applied by the decoder", testing::exif_with_orientation(6), true, 0, false, false},
      {"damaged EXIF", Bytes{'M', 'M', 0, 42, 0xFF}, false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored so that the orientation shows it upright: the inverse of the display transform.
    const PixelImage stored =
        testing::turned_clockwise(c.mirror_before ? testing::mirrored(upright) : upright, c.quarters_before);
    ImageMetadata metadata;
    // build_exif_app1_segment wraps the raw TIFF bytes, so even the damaged and wrongly typed
    // cases reach produce_output as an EXIF segment.
    metadata.exif = build_exif_app1_segment(*c.exif);
    metadata.orientation_applied = c.orientation_applied;
    OutputCall call;
    call.size = 100;
    call.settings.keep_metadata = MetadataMode::none;
    ASSERT_TRUE(produce_lent(input, stored, metadata, call));
    auto decoded = testing::decode_with_library(call.output_path(input));
    ASSERT_TRUE(decoded);
    // An output that is not turned must equal the stored pixels, so a wrong turn is caught as well
    // as a missing one.
    const PixelImage expected = c.turned ? upright : stored;
    EXPECT_EQ(decoded->width, expected.width);
    EXPECT_EQ(decoded->height, expected.height);
    EXPECT_EQ(testing::quadrant_colors(*decoded), testing::quadrant_colors(expected));
  }
}

// Pins the order of the APP segments a JPEG output begins with, with and without a 70000-byte
// profile.
TEST_F(OutputProduction, JpegSegmentOrder) {
  const std::string input = fresh_folder("order") + "/in.png";
  ImageMetadata metadata;
  metadata.exif = build_exif_app1_segment(testing::exif_with_orientation(1));
  const std::string xmp = testing::photo_xmp(1, 8, 8);
  metadata.xmp = build_xmp_app1_segment(Bytes(xmp.begin(), xmp.end()));
  struct Case {
    const char* name;
    bool icc;
    std::vector<std::string> order;
  } cases[] = {
      {"with a profile", true, {"xmp", "exif", "icc", "app0"}},
      {"without a profile", false, {"app0", "xmp", "exif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 70000-byte profile needs more than one APP2 segment; the scan below folds neighbouring
    // segments of the same kind into one entry.
    metadata.icc_profile = c.icc ? std::optional<Bytes>(Bytes(70000, 3)) : std::nullopt;
    OutputCall call;
    call.settings.output_format = OutputFormat::jpeg;
    ASSERT_TRUE(produce_lent(input, testing::quadrant_image(8, 8), metadata, call));
    const Bytes jpeg = testing::read_file(call.output_path(input));
    // The segments from SOI up to the first that is not APP0, APP1 or APP2.
    std::vector<std::string> found;
    // Walks from just after the 2-byte SOI marker while each byte at the current position starts a
    // marker, stopping before a segment header would run past the end.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
      const std::uint8_t marker = jpeg[at + 1];
      if (marker < 0xE0 || marker > 0xE2) break;
      // The big-endian length counts its own two bytes but not the marker's, hence the step of 2
      // plus length.
      const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
      const std::string id(jpeg.begin() + static_cast<long>(at) + 4, jpeg.begin() + static_cast<long>(at) + 8);
      // APP1 is told apart by its first four payload bytes: "Exif" marks EXIF, anything else is
      // taken to be XMP.
      const std::string name = marker == 0xE0 ? "app0" : marker == 0xE2 ? "icc" : id == "Exif" ? "exif" : "xmp";
      if (found.empty() || found.back() != name) found.push_back(name);
      at += 2 + length;
    }
    EXPECT_EQ(found, c.order);
  }
}

// 16384 pixels is one more than the widest WebP image; format_only keeps that width so the encoder
// must fail, and the folder, already made, must hold no file at all, neither partial nor
// temporary.
TEST_F(OutputProduction, FailedEncodeLeavesNoFile) {
  const std::string input = fresh_folder("failed") + "/in.png";
  // Wider than WebP allows; format-only keeps the width.
  const PixelImage wide{16384, 1, PixelLayout::rgb8, std::vector<std::uint8_t>(16384 * 3, 90)};
  OutputCall call;
  call.settings.output_format = OutputFormat::webp;
  call.settings.format_only = true;
  call.size = 0;
  const Status status = produce_lent(input, wide, ImageMetadata{}, call);
  ASSERT_FALSE(status);
  EXPECT_TRUE(fs::is_directory(fs::path(call.output_path(input)).parent_path()));
  EXPECT_TRUE(fs::is_empty(fs::path(call.output_path(input)).parent_path()));
}

// With the rename policy, a second output to the same path leaves the first file byte for byte and
// goes to the name with "_1" added; its width of 12 shows it is the second image, not enlarged to
// 120.
TEST_F(OutputProduction, RenameKeepsTheExistingFile) {
  const std::string input = fresh_folder("rename") + "/in.png";
  OutputCall call;
  call.settings.overwrite_policy = OverwritePolicy::rename;
  ASSERT_TRUE(produce_lent(input, testing::quadrant_image(8, 8), ImageMetadata{}, call));
  const Bytes first = testing::read_file(call.output_path(input));
  ASSERT_TRUE(produce_lent(input, testing::quadrant_image(12, 8), ImageMetadata{}, call));
  EXPECT_EQ(testing::read_file(call.output_path(input)), first);
  auto renamed = testing::decode_with_library(fs::path(input).parent_path().string() + "/PNG_120px/out_1.png");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->width, 12u);
}

// Whatever other than a real folder holds the output folder's name must fail the output with
// ENOTDIR, under both overwrite policies, and nothing may reach the folder outside through a link.
TEST_F(OutputProduction, AnythingButAFolderAtTheOutputFolderNameFailsTheOutputAndNothingIsWrittenThroughIt) {
  struct Case {
    const char* what;
    // Puts it at the output folder's name; `elsewhere` is a folder outside the input folder.
    void (*make)(const std::string& at, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a link to a folder",
       [](const std::string& at, const std::string& elsewhere) {
         // A link to a real folder outside the input folder; following it would write out.png
         // there.
         ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
       }},
      {"a link to a file",
       [](const std::string& at, const std::string& elsewhere) {
         ASSERT_EQ(::symlink((elsewhere + "/out.png").c_str(), at.c_str()), 0);
       }},
      {"a dangling link",
       [](const std::string& at, const std::string& elsewhere) {
         ASSERT_EQ(::symlink((elsewhere + "/missing").c_str(), at.c_str()), 0);
       }},
      {"a plain file", [](const std::string& at, const std::string&) { testing::write_file(at, Bytes{1}); }},
  };
  for (const OverwritePolicy policy : {OverwritePolicy::overwrite, OverwritePolicy::rename}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, policy {}", c.what, static_cast<int>(policy)));
      const std::string input = fresh_folder("folder-taken") + "/in.png";
      const std::string elsewhere = fresh_folder("folder-taken-elsewhere");
      // A marker file in the outside folder: it must keep its single byte and stay the only entry
      // there.
      testing::write_file(elsewhere + "/out.png", Bytes{7});
      OutputCall call;
      call.settings.overwrite_policy = policy;
      // The output folder is taken from the planned path, so the obstacle sits exactly where
      // produce_output will look.
      const std::string folder = fs::path(call.output_path(input)).parent_path().string();
      c.make(folder, elsewhere);
      const Status status = produce_lent(input, testing::quadrant_image(8, 8), ImageMetadata{}, call);
      ASSERT_FALSE(status);
      // The message pairs the system's text for ENOTDIR with the folder path.
      EXPECT_EQ(status.error().message, os_error_text(ENOTDIR) + ": " + folder);
      EXPECT_EQ(testing::read_file(elsewhere + "/out.png"), Bytes{7});
      EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
      // symlink_status does not follow links, so this shows the obstacle was not replaced by a
      // real folder.
      EXPECT_FALSE(fs::is_directory(fs::symlink_status(folder)));
    }
  }
}

}  // namespace
}  // namespace tosvik
