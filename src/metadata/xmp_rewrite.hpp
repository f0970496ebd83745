#pragma once
// Rewrites the dimension, orientation and colour-space properties of an XMP packet so that they
// describe the output image, in one streaming pass that keeps every other byte of the packet.
// Only the two simple RDF/XML forms of a property (an attribute, or an element with text content)
// are rewritten; a packet that states one of these properties in any other form, or that is not a
// single well-formed XML document, is refused rather than passed on with stale values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace tosvik {

// What the new packet must say about the output.
struct XmpTargets {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool reset_orientation = false;  // the orientation has been applied to the pixels
  bool set_srgb = false;           // the pixels are sRGB
};

// Takes an APP1 XMP segment (marker, length, signature, packet) and returns a new one whose packet
// has been rewritten. The marker and length field of the input are not examined.
Result<Bytes> rewrite_jpeg_xmp_segment(ByteSpan segment, std::uint32_t width, std::uint32_t height,
                                       bool reset_orientation, bool set_srgb);

// Rewrites a packet given as UTF-8 text.
Result<Bytes> rewrite_xmp_packet(std::string_view packet, std::uint32_t width, std::uint32_t height,
                                 bool reset_orientation, bool set_srgb);

// The new value of the property (namespace, local name), or nothing when it keeps its value.
std::optional<std::string> xmp_replacement_for(std::optional<std::string_view> namespace_uri,
                                               std::string_view local_name, const XmpTargets& targets);

// Unsigned decimal digits, no sign or leading zeros.
std::string decimal_string(std::uint32_t value);

// How the XML reader resolved the prefix of a name in the scope of its element.
struct PrefixResolution {
  enum class Kind {
    unbound,     // no prefix and no default namespace in scope
    bound,       // bound to `uri` (already decoded and unescaped by the reader)
    undeclared,  // a prefix that no declaration in scope binds
  };
  Kind kind = Kind::unbound;
  std::string_view uri;
};

// The namespace of a name, or nothing; an undeclared prefix is an error.
Result<std::optional<std::string_view>> resolve_xmp_name(const PrefixResolution& resolution);

// The standard UTF-8 validation message for the first ill-formed sequence, or nothing when the
// text is valid UTF-8.
std::optional<std::string> utf8_validation_error(std::string_view text);

}  // namespace tosvik
