// Feeds arbitrary bytes to the XMP rewrite, both as a whole APP1 segment and as the packet of a
// well-formed segment header, and checks that a rewritten packet rewrites to itself again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/xmp_rewrite.hpp"

namespace {

constexpr std::string_view kHeader{"\xFF\xE1\x00\x00http://ns.adobe.com/xap/1.0/\0", 33};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  ByteSpan input(data, size);
  const std::uint32_t width = static_cast<std::uint32_t>(size * 7919u);
  const std::uint32_t height = static_cast<std::uint32_t>(size);
  const bool reset_orientation = (size & 1) != 0;
  const bool set_srgb = (size & 2) != 0;

  (void)rewrite_jpeg_xmp_segment(input, width, height, reset_orientation, set_srgb);

  Bytes segment(kHeader.begin(), kHeader.end());
  segment.insert(segment.end(), data, data + size);
  Result<Bytes> rewritten = rewrite_jpeg_xmp_segment(segment, width, height, reset_orientation, set_srgb);

  std::string_view packet(reinterpret_cast<const char*>(data), size);
  Result<Bytes> direct = rewrite_xmp_packet(packet, width, height, reset_orientation, set_srgb);
  if (!direct) return 0;
  std::string_view once(reinterpret_cast<const char*>(direct->data()), direct->size());
  Result<Bytes> twice = rewrite_xmp_packet(once, width, height, reset_orientation, set_srgb);
  if (!twice || *twice != *direct) std::abort();
  if (rewritten && direct->size() <= 65504 &&
      !std::equal(rewritten->begin() + 33, rewritten->end(), direct->begin(), direct->end())) {
    std::abort();
  }
  return 0;
}
