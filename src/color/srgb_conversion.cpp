/*
 * Converts decoded pixels from an RGB source profile to sRGB. convert_to_srgb opens and checks the
 * source profile and pairs it with the built-in sRGB profile. convert_layout then picks a path by
 * layout: 16-bit RGB and RGBA and 8-bit RGB are transformed in their own buffer. Other layouts go
 * through an 8-bit RGB copy, with an 8-bit RGBA copy carrying the alpha. Every transform is
 * created for one call and freed on return, and all of them use the same intent and flags.
 */
#include "color/srgb_conversion.hpp"

#include <fmt/format.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "color/lcms_handles.hpp"
#include "imaging/layout_conversion.hpp"

namespace tosvik {

namespace {

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
// Black point compensation maps the source black onto sRGB black, and the high-resolution flag
// asks for a finer precalculated table.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC;

// One cmsDoTransform call accepts at most this many pixels.
cmsUInt32Number limit_pixel_count(std::uint64_t pixels) {
  // The count is clamped to the largest cmsUInt32Number rather than left to wrap in the cast.
  return static_cast<cmsUInt32Number>(std::min<std::uint64_t>(pixels, std::numeric_limits<cmsUInt32Number>::max()));
}

std::uint64_t format_pixel_size(cmsUInt32Number format) {
  // Bytes per pixel are the colour and extra channels times the bytes per sample; for TYPE_RGB_8
  // that is 3 × 1 = 3.
  return std::uint64_t{T_CHANNELS(format) + T_EXTRA(format)} * T_BYTES(format);
}

struct Profiles {
  ProfileHandle source;
  ProfileHandle srgb;
};

// The source and destination share one format, so only the colour changes and the buffer can be
// transformed in place.
Result<TransformHandle> create_transform(const Profiles& profiles, cmsUInt32Number format, cmsUInt32Number flags) {
  TransformHandle transform(
      cmsCreateTransform(profiles.source.get(), format, profiles.srgb.get(), format, kIntent, flags));
  if (!transform) return fail(kLcmsObjectCreationFailed);
  return transform;
}

template <class Sample>
Status transform_in_place(const Profiles& profiles, std::span<Sample> samples, cmsUInt32Number format,
                          cmsUInt32Number flags, unsigned channels) {
  auto transform = create_transform(profiles, format, flags);
  if (!transform) return fail(transform.error());
  // The pixel count is the sample count divided by the channels; for example, a 12-sample rgba16
  // span gives 3 pixels.
  cmsDoTransform(transform->get(), samples.data(), samples.data(), limit_pixel_count(samples.size() / channels));
  return {};
}

// The 8-bit path: the pixel count follows from the transform's own formats, the smaller of
// the two quotients, so the call never reads or writes past the buffer.
Status transform_rgb8_in_place(const Profiles& profiles, std::span<std::uint8_t> rgb) {
  auto transform = create_transform(profiles, TYPE_RGB_8, kFlags);
  if (!transform) return fail(transform.error());
  const std::uint64_t in_size = format_pixel_size(cmsGetTransformInputFormat(transform->get()));
  const std::uint64_t out_size = format_pixel_size(cmsGetTransformOutputFormat(transform->get()));
  // For example, a 10-byte buffer with 3-byte input and output pixels gives 3 pixels, and the
  // trailing byte is not touched.
  const std::uint64_t pixels = std::min(rgb.size() / in_size, rgb.size() / out_size);
  cmsDoTransform(transform->get(), rgb.data(), rgb.data(), limit_pixel_count(pixels));
  return {};
}

// Writes the converted colour into the RGBA copy, whose alpha bytes stay as they are.
void copy_colour_into(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> rgba) {
  const std::size_t pixels = std::min(rgb.size() / 3, rgba.size() / 4);
  for (std::size_t p = 0; p < pixels; ++p) std::copy_n(rgb.data() + 3 * p, 3, rgba.data() + 4 * p);
}

Result<PixelImage> convert_through_rgb8_copy(const Profiles& profiles, PixelImage image) {
  PixelImage rgb = convert_to_rgb8(image);
  // The source is released before the transform runs, so only the RGB copy is held during it.
  image = PixelImage{};
  auto status = transform_rgb8_in_place(profiles, rgb.u8());
  if (!status) return fail(status.error());
  return rgb;
}

Result<PixelImage> convert_through_rgba8_copy(const Profiles& profiles, PixelImage image) {
  PixelImage rgba = convert_to_rgba8(image);
  // Both copies are made before the source is released: the RGBA copy keeps the alpha, and the RGB
  // copy is the one transformed.
  PixelImage rgb = convert_to_rgb8(image);
  image = PixelImage{};
  auto status = transform_rgb8_in_place(profiles, rgb.u8());
  if (!status) return fail(status.error());
  copy_colour_into(rgb.u8(), rgba.u8());
  return rgba;
}

Result<PixelImage> convert_layout(const Profiles& profiles, PixelImage image) {
  switch (image.layout) {
    case PixelLayout::rgb16: {
      auto status = transform_in_place(profiles, image.u16(), TYPE_RGB_16, kFlags, 3);
      if (!status) return fail(status.error());
      return image;
    }
    case PixelLayout::rgba16: {
      // The copy-alpha flag makes Little CMS write the alpha samples to the output as well, and
      // here the output is the same buffer.
      auto status = transform_in_place(profiles, image.u16(), TYPE_RGBA_16, kFlags | cmsFLAGS_COPY_ALPHA, 4);
      if (!status) return fail(status.error());
      return image;
    }
    case PixelLayout::rgb8: {
      auto status = transform_rgb8_in_place(profiles, image.u8());
      if (!status) return fail(status.error());
      return image;
    }
    case PixelLayout::gray8:
    case PixelLayout::gray16:
    // Grey and float layouts have no direct path here, so they come back as 8-bit RGB.
    case PixelLayout::rgb32f: return convert_through_rgb8_copy(profiles, std::move(image));
    case PixelLayout::gray_alpha8:
    case PixelLayout::rgba8:
    case PixelLayout::gray_alpha16:
    case PixelLayout::rgba32f: return convert_through_rgba8_copy(profiles, std::move(image));
  }
  // This is reached only for a layout value outside the named cases.
  return fail(kLcmsObjectCreationFailed);
}

}  // namespace

Result<PixelImage> convert_to_srgb(PixelImage image, ByteSpan source_profile) {
  auto source = open_profile_from_memory(source_profile);
  if (!source) return fail(fmt::format("入力ICCプロファイルを開けません: {}", source.error().message));
  // A profile that opens but is not RGB is refused before the sRGB profile is built.
  if (cmsGetColorSpace(source->get()) != cmsSigRgbData) return fail("CMYKなどRGB以外のプロファイルは変換しません");
  const Profiles profiles{std::move(*source), create_srgb_profile()};
  return convert_layout(profiles, std::move(image));
}

}  // namespace tosvik
