/*
 * Builds big-endian byte sequences for ISO base media boxes, so tests can assemble image files by
 * nesting calls. Each helper returns a new Bytes value. box prepends a 32-bit size and the type,
 * and full_box also puts a version and flags word before the payload. Helpers such as meta, iinf,
 * ipma, iprp and plain_iloc compose these and write entry counts from the number of arguments
 * passed.
 */
#pragma once
// Small builders for ISO base media boxes, so that tests can state a file's structure.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/test_support.hpp"
#include "support/bytes.hpp"

namespace tosvik::test {

using testing::concat;
using testing::text_bytes;

inline Bytes u8(std::uint8_t v) { return {v}; }
inline Bytes u16(std::uint16_t v) {
  Bytes out;
  append_u16be(out, v);
  return out;
}
inline Bytes u32(std::uint32_t v) {
  Bytes out;
  append_u32be(out, v);
  return out;
}
inline Bytes u64(std::uint64_t v) {
  Bytes out;
  append_u64be(out, v);
  return out;
}
// A zero-terminated string.
inline Bytes cstr(const std::string& s) { return concat({text_bytes(s), u8(0)}); }

inline Bytes box(const std::string& type, const Bytes& payload) {
  // The size counts the 8 header bytes plus the payload, so a 4-byte payload gives 12. This only
  // matches the real length if the type yields four bytes.
  return concat({u32(static_cast<std::uint32_t>(payload.size() + 8)), text_bytes(type), payload});
}
inline Bytes box(const std::string& type, std::initializer_list<Bytes> parts) { return box(type, concat(parts)); }
inline Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  // The version goes in the top byte and the flags are masked to the low 24 bits. For example,
  // version 2 with flags 1 gives 0x02000001.
  return box(type, concat({u32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF)), payload}));
}
inline Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags,
                      std::initializer_list<Bytes> parts) {
  return full_box(type, version, flags, concat(parts));
}

// Common boxes of an image file.
inline Bytes ftyp() { return box("ftyp", {text_bytes("avif"), u32(0), text_bytes("mif1"), text_bytes("avif")}); }
inline Bytes hdlr() { return full_box("hdlr", 0, 0, {u32(0), text_bytes("pict"), u32(0), u32(0), u32(0), u8(0)}); }
inline Bytes pitm(std::uint16_t id) { return full_box("pitm", 0, 0, u16(id)); }
inline Bytes ispe(std::uint32_t width, std::uint32_t height) {
  return full_box("ispe", 0, 0, {u32(width), u32(height)});
}
inline Bytes irot(std::uint8_t turns) { return box("irot", u8(turns)); }
inline Bytes imir(std::uint8_t axis) { return box("imir", u8(axis)); }
inline Bytes meta(std::initializer_list<Bytes> children) { return full_box("meta", 0, 0, concat(children)); }

// A version-2 `infe` of the given type; `rest` follows the item type (name, content type...).
inline Bytes infe(std::uint16_t id, const std::string& type, const Bytes& rest) {
  // The item ID is written as 16 bits, and a zero 16-bit field follows it before the
  // four-character item type.
  return full_box("infe", 2, 0, {u16(id), u16(0), text_bytes(type), rest});
}
// With no extra data, the item gets an empty name made of just its terminating zero byte.
inline Bytes infe(std::uint16_t id, const std::string& type) { return infe(id, type, cstr("")); }
inline Bytes xmp_infe(std::uint16_t id) { return infe(id, "mime", concat({cstr("XMP"), cstr("application/rdf+xml")})); }
inline Bytes iinf(std::initializer_list<Bytes> entries) {
  // The entry count comes from the number of arguments and is written as a 16-bit value ahead of
  // the concatenated entries.
  return full_box("iinf", 0, 0, {u16(static_cast<std::uint16_t>(entries.size())), concat(entries)});
}
inline Bytes cdsc(std::uint16_t from, std::initializer_list<std::uint16_t> to) {
  // The payload holds the source ID, a 16-bit count of targets, and then each target ID as 16
  // bits.
  Bytes payload = concat({u16(from), u16(static_cast<std::uint16_t>(to.size()))});
  for (std::uint16_t id : to) append_u16be(payload, id);
  return box("cdsc", payload);
}
inline Bytes iref(std::initializer_list<Bytes> references) { return full_box("iref", 0, 0, concat(references)); }

// One entry of a version-0 `ipma` without flags: item ID and 1-byte property indices.
inline Bytes ipma_entry(std::uint16_t id, std::initializer_list<std::uint8_t> indices) {
  // Because the ipma has version 0 and flags 0, each association is a single byte, written after a
  // one-byte count.
  Bytes out = concat({u16(id), u8(static_cast<std::uint8_t>(indices.size()))});
  out.insert(out.end(), indices.begin(), indices.end());
  return out;
}
inline Bytes ipma(std::initializer_list<Bytes> entries) {
  return full_box("ipma", 0, 0, {u32(static_cast<std::uint32_t>(entries.size())), concat(entries)});
}
inline Bytes iprp(const Bytes& ipco_children, std::initializer_list<Bytes> ipma_boxes) {
  return box("iprp", {box("ipco", ipco_children), concat(ipma_boxes)});
}

// One item of the plain version-0 `iloc` (4-byte offsets and lengths, no base offset).
struct PlainExtent {
  std::uint32_t offset;
  std::uint32_t length;
};
inline Bytes plain_iloc_item(std::uint16_t id, std::initializer_list<PlainExtent> extents, std::uint16_t data_ref = 0) {
  Bytes out = concat({u16(id), u16(data_ref), u16(static_cast<std::uint16_t>(extents.size()))});
  // Each extent adds 8 bytes: a 4-byte offset followed by a 4-byte length.
  for (const PlainExtent& e : extents) out = concat({out, u32(e.offset), u32(e.length)});
  return out;
}
inline Bytes plain_iloc(std::initializer_list<Bytes> items) {
  // 0x44 packs offset size 4 and length size 4 into its two nibbles. The following zero byte gives
  // a base offset size of 0.
  return full_box("iloc", 0, 0, {u8(0x44), u8(0), u16(static_cast<std::uint16_t>(items.size())), concat(items)});
}

}  // namespace tosvik::test
