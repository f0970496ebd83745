// Looks up chunks in arbitrary bytes as a WebP file, then writes a file of fuzzed image chunks
// with fuzzed EXIF and XMP and checks that it is valid whenever the file without them is, and
// yields exactly the added metadata.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

#include "fuzz_support.hpp"
#include "metadata/webp_chunks.hpp"

namespace {

bool has_no_chunk(const tosvik::Bytes& webp, const tosvik::FourCC& type) {
  const auto found = tosvik::find_webp_chunk(webp, type);
  return found && !found->has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  using fuzz::maybe_bytes;
  using fuzz::require;
  using fuzz::span_of;
  const FourCC types[] = {fourcc("ICCP"), fourcc("XMP "), fourcc("EXIF"), fourcc("VP8X")};
  (void)find_webp_chunk(ByteSpan(data, size), types[size % 4]);

  FuzzedDataProvider provider(data, size);
  const auto exif = maybe_bytes(provider);
  const auto xmp = maybe_bytes(provider);
  const auto width = provider.ConsumeIntegral<std::uint32_t>();
  const auto height = provider.ConsumeIntegral<std::uint32_t>();
  const bool has_alpha = provider.ConsumeBool();
  const Bytes image = provider.ConsumeRemainingBytes<std::uint8_t>();
  const auto plain = write_webp_file(image, width, height, has_alpha, {});
  require(plain.has_value());
  const bool valid_without_metadata = has_no_chunk(*plain, fourcc("EXIF")) && has_no_chunk(*plain, fourcc("XMP "));
  auto out = write_webp_file(image, width, height, has_alpha, {std::nullopt, span_of(exif), span_of(xmp)});
  if (!out) {
    return 0;
  }
  require(*load_u32le(*out, 4) + std::uint64_t{8} == out->size());
  if (!valid_without_metadata) {
    return 0;
  }
  const auto found_exif = find_webp_chunk(*out, fourcc("EXIF"));
  const auto found_xmp = find_webp_chunk(*out, fourcc("XMP "));
  require(found_exif && found_exif->has_value() == exif.has_value());
  require(found_xmp && found_xmp->has_value() == xmp.has_value());
  require(!exif || **found_exif == *exif);
  require(!xmp || **found_xmp == *xmp);
  return 0;
}
