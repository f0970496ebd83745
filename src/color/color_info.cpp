/*
 * Finds an image's colour description and turns it into ICC profile bytes. read_color_info
 * dispatches by input kind to a reader for each format. The reader fills icc_profile with an
 * embedded profile, or derived_profile with one built from signalling (PNG chunks, a HEIF nclx
 * box, or sRGB for a WebP without ICCP). Both profiles are then checked against the size cap and
 * validate_rgb_icc. PNG follows a fixed order: cICP, then the embedded profile, then sRGB, then
 * gAMA together with cHRM. A signal that is unreadable or incomplete fails instead of being
 * guessed.
 */
#include "color/color_info.hpp"

#include <algorithm>

#include "codecs/png_header.hpp"
#include "codecs/tiff_memory.hpp"
#include "color/color_probes.hpp"
#include "color/icc_profiles.hpp"
#include "color/lcms_handles.hpp"
#include "metadata/isobmff.hpp"
#include "metadata/jpeg_icc.hpp"
#include "metadata/webp_chunks.hpp"

namespace tosvik {

namespace {

constexpr const char* kInvalidColorInfo = "色情報が不正または未対応です。推測による色変換は行いません";

const PngChunkRef* first_chunk(std::span<const PngChunkRef> chunks, const FourCC& type) {
  // With duplicate chunks, only the first one is used.
  auto it = std::find_if(chunks.begin(), chunks.end(), [&](const PngChunkRef& c) { return c.chunk_type == type; });
  return it == chunks.end() ? nullptr : &*it;
}

bool is_color_chunk(const FourCC& type) {
  return type == fourcc("cHRM") || type == fourcc("cICP") || type == fourcc("gAMA") || type == fourcc("sRGB");
}

Result<Bytes> profile_from_cicp_chunk(ByteSpan data) {
  // Only full-range RGB (matrix coefficients 0) is described by primaries and transfer alone.
  if (data.size() != 4 || data[2] != 0 || data[3] != 1) return fail(kInvalidColorInfo);
  return icc_from_cicp(data[0], data[1]);
}

Result<Bytes> profile_from_srgb_chunk(ByteSpan data) {
  // The one byte is the rendering intent, 0 to 3; any valid intent yields the same sRGB profile.
  if (data.size() != 1 || data[0] > 3) return fail(kInvalidColorInfo);
  return srgb_icc_profile();
}

Result<Bytes> profile_from_gama_chrm(ByteSpan gama, ByteSpan chrm) {
  if (gama.size() != 4 || chrm.size() != 32) return fail(kInvalidColorInfo);
  const double gamma = read_png_fixed_point(gama).front();
  // Written as a negation so that zero, negative values and NaN are all refused.
  if (!(gamma > 0.0)) return fail(kInvalidColorInfo);
  // gAMA stores the encoding exponent; the profile's curve decodes.
  ToneCurveHandle curve(cmsBuildGamma(nullptr, 1.0 / gamma));
  return build_rgb_icc_profile(read_png_fixed_point(chrm), curve.get());
}

// Decides the PNG's profile from its colour chunks; the first matching rule wins.
Status apply_png_signalling(std::span<const PngChunkRef> chunks, ColorInfo& info) {
  if (const PngChunkRef* cicp = first_chunk(chunks, fourcc("cICP"))) {
    auto derived = profile_from_cicp_chunk(cicp->data);
    if (!derived) return fail(derived.error());
    info.derived_profile = std::move(*derived);
    // cICP outranks an embedded profile, which is dropped here.
    info.icc_profile.reset();
    return {};
  }
  // An embedded profile outranks sRGB, gAMA and cHRM.
  if (info.icc_profile) return {};
  // The decoder drops an iCCP chunk it cannot read without a word; going on would take the
  // file for untagged or for its other chunks' space.
  if (first_chunk(chunks, fourcc("iCCP"))) return fail(kInvalidColorInfo);
  if (const PngChunkRef* srgb = first_chunk(chunks, fourcc("sRGB"))) {
    auto derived = profile_from_srgb_chunk(srgb->data);
    if (!derived) return fail(derived.error());
    info.derived_profile = std::move(*derived);
    return {};
  }
  const PngChunkRef* gama = first_chunk(chunks, fourcc("gAMA"));
  const PngChunkRef* chrm = first_chunk(chunks, fourcc("cHRM"));
  if (!gama && !chrm) return {};
  // gAMA without cHRM, or cHRM without gAMA, fails.
  if (!gama || !chrm) return fail("gAMA/cHRMだけでは色空間を確定できません");
  auto derived = profile_from_gama_chrm(gama->data, chrm->data);
  if (!derived) return fail(derived.error());
  info.derived_profile = std::move(*derived);
  return {};
}

Result<ColorInfo> read_png_color_info(ByteSpan data) {
  auto chunks = parse_png_chunks(data);
  if (!chunks) return fail(chunks.error());
  // The embedded profile is read under the same size cap used in validation.
  auto header = read_png_header(data, max_color_profile_size);
  if (!header) return fail(header.error());
  ColorInfo info;
  info.icc_profile = std::move(header->icc_profile);
  auto status = apply_png_signalling(*chunks, info);
  if (!status) return fail(status.error());
  // The raw colour chunks are kept only when no embedded profile remains, in file order and
  // including duplicates.
  if (!info.icc_profile) {
    for (const PngChunkRef& chunk : *chunks) {
      if (is_color_chunk(chunk.chunk_type)) {
        info.png_color_chunks.push_back(PngChunk{chunk.chunk_type, Bytes(chunk.data.begin(), chunk.data.end())});
      }
    }
  }
  return info;
}

Result<ColorInfo> read_jpeg_color_info(ByteSpan data) {
  auto profile = read_jpeg_icc_profile(data);
  if (!profile) return fail(profile.error());
  ColorInfo info;
  info.icc_profile = std::move(*profile);
  return info;
}

Result<ColorInfo> read_tiff_color_info(ByteSpan data) {
  auto tiff = TiffMemory::open(data);
  if (!tiff) return fail(tiff.error());
  ColorInfo info;
  // An absent or unreadable tag leaves icc_profile empty without a failure.
  info.icc_profile = read_tiff_icc_profile(*tiff);
  return info;
}

Result<ColorInfo> read_webp_color_info(ByteSpan data) {
  auto profile = find_webp_chunk(data, fourcc("ICCP"));
  if (!profile) return fail(profile.error());
  ColorInfo info;
  // The outer result is the search; the inner optional tells whether an ICCP chunk exists.
  if (*profile) {
    info.icc_profile = std::move(*profile);
    return info;
  }
  auto srgb = srgb_icc_profile();
  if (!srgb) return fail(srgb.error());
  info.derived_profile = std::move(*srgb);
  return info;
}

Result<ColorInfo> read_by_kind(InputKind kind, ByteSpan data) {
  switch (kind) {
    case InputKind::jpeg: return read_jpeg_color_info(data);
    case InputKind::tiff: return read_tiff_color_info(data);
    case InputKind::webp: return read_webp_color_info(data);
    case InputKind::avif:
    case InputKind::heif: return read_heif_color_info(data);
    case InputKind::png: return read_png_color_info(data);
    // Other inputs carry no colour information and succeed empty.
    case InputKind::other: return ColorInfo{};
  }
  // Reached only for a value outside the enumerators.
  return ColorInfo{};
}

Status validate_profile(const std::optional<Bytes>& profile) {
  if (!profile) return {};
  // The size is checked before the profile is parsed.
  if (profile->size() > max_color_profile_size) return fail("ICCサイズが上限を超えています");
  return validate_rgb_icc(*profile);
}

struct CicpPair {
  std::uint16_t primaries;
  std::uint16_t transfer;
};

}  // namespace

Result<ColorInfo> read_heif_color_info(ByteSpan data) {
  auto properties = primary_item_properties(data);
  if (!properties) return fail(properties.error());
  ColorInfo info;
  std::optional<CicpPair> cicp;
  for (const BoxRef& property : *properties) {
    if (property.box_type != fourcc("colr")) continue;
    const auto payload = slice(data, property.payload_start, property.payload_end - property.payload_start);
    // A payload that could not be sliced, or one shorter than its four-byte type or larger than
    // the cap, fails the whole read.
    if (!payload || payload->size() < 4 || payload->size() > max_color_profile_size)
      return fail("色指定サイズが不正です");
    const ByteSpan colour_type = payload->first(4);
    if (std::ranges::equal(colour_type, fourcc("prof")) || std::ranges::equal(colour_type, fourcc("rICC"))) {
      // A later profile box replaces an earlier one.
      info.icc_profile = Bytes(payload->begin() + 4, payload->end());
    } else if (std::ranges::equal(colour_type, fourcc("nclx"))) {
      // An nclx box needs 11 bytes: the type (4), primaries (2), transfer (2), matrix (2) and the
      // range byte (1).
      if (payload->size() < 11) return fail("nclxが途切れています");
      const std::uint16_t primaries = *load_u16be(*payload, 4);
      const std::uint16_t transfer = *load_u16be(*payload, 6);
      // 2 means unspecified: such a box says nothing, and an earlier pair stands.
      if (primaries != 2 && transfer != 2) cicp = CicpPair{primaries, transfer};
    } else {
      // Any other colour type fails the whole read.
      return fail("未対応の画像色指定です");
    }
  }
  // An embedded profile outranks nclx; the last fully specified nclx pair is used.
  if (!info.icc_profile && cicp) {
    auto derived = icc_from_cicp(cicp->primaries, cicp->transfer);
    if (!derived) return fail(derived.error());
    info.derived_profile = std::move(*derived);
  }
  return info;
}

Result<ColorInfo> read_color_info(std::string_view path, ByteSpan data) {
  // The kind is taken from the path's format only; the bytes are not inspected here.
  return read_color_info(input_format_of(path).kind, data);
}

Result<ColorInfo> read_color_info(InputKind kind, ByteSpan data) {
  auto info = read_by_kind(kind, data);
  if (!info) return info;
  // Both profiles are validated, so a derived profile that fails validation fails the read too.
  auto icc = validate_profile(info->icc_profile);
  if (!icc) return fail(icc.error());
  auto derived = validate_profile(info->derived_profile);
  if (!derived) return fail(derived.error());
  return info;
}

}  // namespace tosvik
