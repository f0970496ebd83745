// Parses arbitrary bytes as PNG chunks, then splices fuzzed metadata chunks into fuzzed PNG
// bytes and checks that a valid PNG stays valid with the new chunks right after IHDR.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "metadata/png_chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  using fuzz::maybe_bytes;
  using fuzz::require;
  using fuzz::span_of;
  (void)parse_png_chunks(ByteSpan(data, size));

  FuzzedDataProvider provider(data, size);
  std::vector<PngChunk> chunks(provider.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (PngChunk& chunk : chunks) {
    for (auto& byte : chunk.chunk_type) {
      byte = provider.ConsumeIntegral<std::uint8_t>();
    }
    chunk.data = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 300));
  }
  const auto exif = maybe_bytes(provider);
  const auto xmp = maybe_bytes(provider);
  const Bytes png = provider.ConsumeRemainingBytes<std::uint8_t>();
  const auto before = parse_png_chunks(png);
  auto out = insert_png_metadata_chunks(png, chunks, span_of(exif), span_of(xmp));
  require(out.has_value() == (png.size() >= 33));
  if (!out || !before || before->front().chunk_type != fourcc("IHDR") || before->front().data.size() != 13) {
    return 0;
  }
  std::vector<FourCC> expected = {fourcc("IHDR")};
  for (const PngChunk& chunk : chunks) {
    expected.push_back(chunk.chunk_type);
  }
  if (exif) {
    expected.push_back(fourcc("eXIf"));
  }
  if (xmp) {
    expected.push_back(fourcc("iTXt"));
  }
  if (before->size() + expected.size() - 1 > max_png_chunks) {
    return 0;
  }
  const auto after = parse_png_chunks(*out);
  require(after.has_value());
  for (std::size_t i = 0; i < expected.size() && i < after->size(); ++i) {
    require((*after)[i].chunk_type == expected[i]);
    if (expected[i] == fourcc("IEND")) {
      break;  // an inserted IEND ends the file for every reader
    }
  }
  return 0;
}
