// Runs every ISOBMFF reader on the input as a whole file.
#include <cstddef>
#include <cstdint>

#include "metadata/isobmff.hpp"
#include "metadata/isobmff_coded_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tosvik;
  const ByteSpan file(data, size);
  auto boxes = parse_boxes(file, 0, file.size());
  if (boxes) {
    // Walk one level into every top-level box, as the readers do for meta and its children.
    for (const BoxRef& box : *boxes) {
      auto children = parse_boxes(file, box.payload_start, box.payload_end);
      if (children && !children->empty())
        (void)find_box(file, box.payload_start, box.payload_end, children->back().box_type);
    }
    auto meta = find_box(file, 0, file.size(), fourcc("meta"));
    if (meta) (void)read_primary_item_id(file, meta->payload_start, meta->payload_end);
  }
  (void)primary_item_properties(file);
  (void)read_heif_orientation_ops(file);
  (void)check_heif_pixel_limit(file);
  (void)heif_has_metadata_item(file, false);
  (void)heif_has_metadata_item(file, true);
  (void)contains_rdf_xml_mime(file);
  (void)read_heif_xmp(file);
  (void)read_heif_exif_item(file);
  (void)read_primary_coded_image(file, fourcc("av01"));
  if (size > 0) {
    std::uint64_t cursor = data[0] % (size + 1);
    (void)read_be_uint(file, cursor, size > 1 ? data[1] % 10 : 0);
  }
  return 0;
}
