/*
 * Fits a picture inside a square of side target: sizes at or under target pass through as 8-bit
 * RGB or RGBA, larger ones are scaled so the longer logical side becomes target and resampled by a
 * per-thread ConvolutionResizer. Non-8-bit layouts are converted first, with alpha deciding three
 * or four channels. Every path checks that the sample vector matches the layout and covers width x
 * height before reading it, and failures come back as Result errors with a prefix naming the
 * stage.
 */
#include "imaging/resizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <variant>

#include "imaging/layout_conversion.hpp"

namespace tosvik {

namespace {

constexpr const char* invalid_dimensions = "リサイズ寸法が不正です";
constexpr const char* source_prefix = "Resize source rejected: ";
constexpr const char* resize_prefix = "Resize failed: ";

struct FittedSize {
  std::uint32_t width;
  std::uint32_t height;
};

// round(length * scale), halves away from zero, clamped to 0..2^32-1 and raised to at least 1.
std::uint32_t scaled_length(std::uint32_t length, double scale) {
  // For 1001 x 333 fitted to 500, scale is 500 / 1001 and 333 x scale = 166.3 rounds to 166; the
  // floor of 1 keeps a very thin side from vanishing.
  const double rounded = std::round(static_cast<double>(length) * scale);
  const double clamped = std::clamp(rounded, 0.0, 4294967295.0);
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(clamped), 1);
}

FittedSize fitted_size(std::uint32_t logical_width, std::uint32_t logical_height, std::uint32_t target) {
  // The longer side is not 0 here, as dimensions_valid runs before this on its only caller's path.
  const double scale = static_cast<double>(target) / std::max(logical_width, logical_height);
  return {scaled_length(logical_width, scale), scaled_length(logical_height, scale)};
}

bool needs_reduction(std::uint32_t logical_width, std::uint32_t logical_height, std::uint32_t target) {
  // Only a longer side strictly above target shrinks; an equal one passes through unscaled.
  return std::max(logical_width, logical_height) > target;
}

bool dimensions_valid(std::uint32_t logical_width, std::uint32_t logical_height, std::uint32_t target) {
  return target != 0 && logical_width != 0 && logical_height != 0;
}

bool is_rgb8_or_rgba8(const PixelImage& image) {
  return image.layout == PixelLayout::rgb8 || image.layout == PixelLayout::rgba8;
}

// The samples must be of the layout's type and cover width x height pixels, or reading them
// would run past their end.
Status check_samples(const PixelImage& image) {
  const std::size_t expected_kind = static_cast<std::size_t>(sample_type(image.layout));
  const std::size_t length = std::visit([](const auto& samples) { return samples.size(); }, image.samples);
  // The variant index is compared with the SampleType number, which relies on both listing u8,
  // u16, f32 in the same order.
  if (image.samples.index() != expected_kind || length < image.sample_count()) {
    return fail(
        fmt::format("{}pixel buffer holds {} samples of the wrong kind or too few for {}x{} pixels of {} "
                    "channels",
                    source_prefix, length, image.width, image.height, channel_count(image.layout)));
  }
  return {};
}

OutputPixels own_pixels(PixelImage&& image) {
  std::vector<std::uint8_t> pixels = std::move(std::get<std::vector<std::uint8_t>>(image.samples));
  // Cuts any samples beyond width x height x channels; the vector must hold 8-bit samples.
  pixels.resize(static_cast<std::size_t>(image.sample_count()));
  return {std::move(pixels), image.width, image.height};
}

ConvolutionResizer& thread_resizer() {
  // One resizer per thread, built on first use and reused by every later call on that thread.
  thread_local ConvolutionResizer resizer;
  return resizer;
}

Result<OutputPixels> resample(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                              unsigned channels, FittedSize size, ResampleMode mode) {
  if (Status checked = check_convolution_source(source, width, height, channels); !checked) {
    return fail(source_prefix + checked.error().message);
  }
  try {
    // Zero-filled buffer of the fitted size; a failed allocation is reported as an error through
    // the catch below.
    std::vector<std::uint8_t> destination(std::size_t{size.width} * size.height * channels, 0);
    Status done = thread_resizer().resize(source, width, height, channels, destination, size.width, size.height, mode);
    if (!done) return fail(resize_prefix + done.error().message);
    return OutputPixels{std::move(destination), size.width, size.height};
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("{}not enough memory for {}x{} pixels", resize_prefix, size.width, size.height));
  }
}

}  // namespace

Result<OutputPixels> resize_to_fit(PixelImage&& image, std::uint32_t logical_width, std::uint32_t logical_height,
                                   std::uint32_t target, ResampleMode mode) {
  if (!dimensions_valid(logical_width, logical_height, target)) return fail(invalid_dimensions);
  if (needs_reduction(logical_width, logical_height, target)) {
    auto resized = resize_with_filter(image, logical_width, logical_height, target, mode);
    // The source is ours to drop: freeing it here keeps it out of the encoder's peak.
    image = PixelImage{};
    return resized;
  }
  // Nothing to scale: 8-bit RGB or RGBA moves its buffer out without copying, other layouts are
  // converted first.
  if (Status checked = check_samples(image); !checked) return fail(checked.error());
  if (is_rgb8_or_rgba8(image)) return own_pixels(std::move(image));
  return own_pixels(convert_to_8bit_by_channel_rule(image));
}

Result<OutputPixels> resize_to_fit(const PixelImage& image, std::uint32_t logical_width, std::uint32_t logical_height,
                                   std::uint32_t target, ResampleMode mode) {
  if (!dimensions_valid(logical_width, logical_height, target)) return fail(invalid_dimensions);
  // This overload always goes through resize_with_filter, which copies rather than moves when no
  // scaling is needed.
  return resize_with_filter(image, logical_width, logical_height, target, mode);
}

Result<OutputPixels> resize_with_filter(const PixelImage& image, std::uint32_t logical_width,
                                        std::uint32_t logical_height, std::uint32_t target, ResampleMode mode) {
  if (!dimensions_valid(logical_width, logical_height, target)) return fail(invalid_dimensions);
  if (Status checked = check_samples(image); !checked) return fail(checked.error());
  const unsigned channels = has_alpha(image.layout) ? 4 : 3;

  if (!needs_reduction(logical_width, logical_height, target)) {
    if (is_rgb8_or_rgba8(image)) {
      // Only the first sample_count bytes are copied, so a longer buffer is trimmed.
      const std::span<const std::uint8_t> own = image.u8().first(static_cast<std::size_t>(image.sample_count()));
      return OutputPixels{{own.begin(), own.end()}, image.width, image.height};
    }
    return own_pixels(convert_to_8bit_by_channel_rule(image));
  }

  // The fitted size comes from the logical dimensions, while the source is passed at its stored
  // width and height.
  const FittedSize size = fitted_size(logical_width, logical_height, target);
  if (is_rgb8_or_rgba8(image)) return resample(image.u8(), image.width, image.height, channels, size, mode);
  // The converted image is local and must outlive resample, which reads its bytes through the
  // span.
  const PixelImage converted = convert_to_8bit_by_channel_rule(image);
  return resample(converted.u8(), converted.width, converted.height, channels, size, mode);
}

}  // namespace tosvik
