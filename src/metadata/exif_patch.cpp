/*
 * Rewrites values in a copy of an APP1 Exif segment so that no byte moves. patch_exif_segment
 * checks the identifier, the TIFF byte order and the version 42, then walks the IFDs from IFD0
 * using a pending stack. patch_ifd pushes each Exif and Interoperability link it finds onto that
 * stack and overwrites dimension, orientation and colour-space entries through replacement_for and
 * write_entry_value. The visited list makes a repeated IFD, or more than kMaxIfds distinct ones,
 * fail the whole patch.
 */
#include "metadata/exif_patch.hpp"

#include <algorithm>
#include <vector>

#include "metadata/jpeg_app1.hpp"
#include "metadata/tiff_ifd.hpp"

namespace tosvik {
namespace {

// Reaching a seventeenth distinct IFD is reported the same way as a cycle.
constexpr std::size_t kMaxIfds = 16;

constexpr std::uint16_t kTagImageWidth = 0x0100;
constexpr std::uint16_t kTagImageLength = 0x0101;
constexpr std::uint16_t kTagColorSpace = 0xA001;
constexpr std::uint16_t kTagPixelXDimension = 0xA002;
constexpr std::uint16_t kTagPixelYDimension = 0xA003;
// This tag number is rewritten only outside IFD0, as patch_ifd checks is_ifd0 before writing it.
constexpr std::uint16_t kTagInteropIndex = 0x0001;

constexpr char kTruncated[] = "EXIF IFDが途切れています";

struct Request {
  std::uint32_t width;
  std::uint32_t height;
  bool reset_orientation;
  bool set_srgb;
};

// Writes `value` over a count-1 SHORT or LONG entry. A SHORT keeps the two bytes after its own.
Status write_entry_value(MutableByteSpan tiff, const IfdEntry& entry, std::uint32_t value, Endian endian) {
  if (entry.count != 1) return fail("EXIF寸法・向きの型が不正です");
  if (entry.type == kTiffTypeLong) {
    store_u32(tiff, entry.value_field, value, endian);
    return {};
  }
  if (entry.type == kTiffTypeShort) {
    // A SHORT cannot hold a value such as 70000, so the patch fails rather than store a truncated
    // dimension.
    if (value > 0xFFFF) return fail("out of range integral type conversion attempted");
    store_u16(tiff, entry.value_field, static_cast<std::uint16_t>(value), endian);
    return {};
  }
  return fail("EXIF寸法・向きの型が不正です");
}

// The value to write into an entry with this tag, or nothing when the entry stays as it is.
std::optional<std::uint32_t> replacement_for(std::uint16_t tag, const Request& request) {
  switch (tag) {
    case kTagImageWidth:
    case kTagPixelXDimension:
      if (request.width != 0) return request.width;
      return std::nullopt;
    case kTagImageLength:
    case kTagPixelYDimension:
      if (request.height != 0) return request.height;
      return std::nullopt;
    case kTagOrientation:
      if (request.reset_orientation) return 1;
      return std::nullopt;
    case kTagColorSpace:
      if (request.set_srgb) return 1;
      return std::nullopt;
    default: return std::nullopt;
  }
}

Status patch_ifd(MutableByteSpan tiff, std::uint64_t ifd, bool is_ifd0, Endian endian, const Request& request,
                 std::vector<std::uint64_t>& pending) {
  // IfdView needs at least the two-byte entry count inside the data before it can read the
  // directory.
  if (ifd + 2 > tiff.size()) return fail(kTruncated);
  const auto view = IfdView::at(tiff, ifd, endian);
  if (!view) return fail("EXIF IFD長が不正です");
  const std::uint64_t link = view->entries_end();
  for (std::uint64_t i = 0; i < view->count(); ++i) {
    const IfdEntry entry = view->entry(i);
    if (entry.tag == kTagExifIfd || entry.tag == kTagInteropIfd) {
      // Only a single-valued link of a link type is followed; any other form is left as it is and
      // not walked.
      if (is_ifd_link_type(entry.type) && entry.count == 1) pending.push_back(view->value_of(entry));
      continue;
    }
    if (entry.tag == kTagInteropIndex) {
      // The four ASCII bytes are overwritten in place, so the entry's count and offset stay valid.
      if (request.set_srgb && !is_ifd0 && entry.type == kTiffTypeAscii && entry.count == 4) {
        constexpr std::uint8_t r98[4] = {'R', '9', '8', 0};
        std::copy_n(r98, 4, tiff.begin() + static_cast<std::ptrdiff_t>(entry.value_field));
      }
      continue;
    }
    if (auto value = replacement_for(entry.tag, request)) {
      if (auto written = write_entry_value(tiff, entry, *value, endian); !written) return written;
    }
  }
  // The thumbnail shows the source as it was; once the picture changes it is unlinked.
  if (is_ifd0 && (request.width != 0 || request.reset_orientation)) store_u32(tiff, link, 0, endian);
  return {};
}

}  // namespace

Result<Bytes> patch_exif_segment(ByteSpan segment, std::uint32_t width, std::uint32_t height, bool reset_orientation,
                                 bool set_srgb) {
  if (!has_exif_identifier(segment)) return fail("EXIFヘッダーが不正です");
  // The caller's segment stays untouched, and the returned copy keeps the segment's exact size.
  Bytes copy(segment.begin(), segment.end());
  const MutableByteSpan tiff = MutableByteSpan(copy).subspan(kExifTiffOffset);
  const auto endian = tiff_byte_order(tiff);
  if (!endian) return fail("EXIF byte orderが不正です");
  // Each size check comes before the load it guards: 4 bytes for the version and 8 bytes for the
  // IFD0 offset.
  if (tiff.size() < 4) return fail(kTruncated);
  if (*load_u16(tiff, 2, *endian) != 42) return fail("未対応のEXIF形式です");
  if (tiff.size() < 8) return fail(kTruncated);
  const std::uint64_t ifd0 = *load_u32(tiff, 4, *endian);

  const Request request{width, height, reset_orientation, set_srgb};
  std::vector<std::uint64_t> pending{ifd0};
  std::vector<std::uint64_t> visited;
  while (!pending.empty()) {
    const std::uint64_t ifd = pending.back();
    pending.pop_back();
    // An offset of 0 marks an absent IFD, such as an unset link, and is skipped.
    if (ifd == 0) continue;
    const bool seen = std::find(visited.begin(), visited.end(), ifd) != visited.end();
    if (!seen) visited.push_back(ifd);
    // `seen` is tested first, so an IFD reached twice fails before it could be patched a second
    // time.
    if (seen || visited.size() > kMaxIfds) return fail("EXIF IFD参照が循環しています");
    if (auto patched = patch_ifd(tiff, ifd, ifd == ifd0, *endian, request, pending); !patched) {
      return fail(patched.error());
    }
  }
  return copy;
}

}  // namespace tosvik
