// Reads the ICC profile of arbitrary bytes, then writes a fuzzed profile into fuzzed JPEG
// bytes and checks that the result reads back as that profile.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "metadata/jpeg_icc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  using fuzz::require;
  const ByteSpan whole(data, size);
  (void)read_jpeg_icc_profile(whole);

  FuzzedDataProvider provider(data, size);
  const Bytes profile = provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 70000));
  const Bytes jpeg = provider.ConsumeRemainingBytes<std::uint8_t>();
  const auto before = read_jpeg_icc_profile(jpeg);
  const Bytes out = insert_jpeg_icc_segments(jpeg, profile);
  const bool is_jpeg = jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
  if (!is_jpeg || profile.empty()) {
    require(out == jpeg);
    return 0;
  }
  const std::size_t segments = (profile.size() + max_jpeg_icc_chunk_data - 1) / max_jpeg_icc_chunk_data;
  require(out.size() == jpeg.size() + profile.size() + 18 * segments);
  if (before && !before->has_value()) {
    const auto after = read_jpeg_icc_profile(out);
    require(after && after->has_value() && **after == profile);
  }
  return 0;
}
