#include "metadata/xmp_rewrite.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "metadata/jpeg_app1.hpp"

namespace tosvik {

namespace {

constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExifNamespace = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Joins namespace URI and local name in the reader's expanded names. U+0001 is not an XML
// character, so it can appear in neither.
constexpr char kExpandedNameSeparator = '\x01';

// An element may open at most this many levels below the document.
constexpr int kMaxDepth = 128;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr const char* kBadHeader = "XMPヘッダーが不正です";
constexpr const char* kTooLarge = "XMPが大きすぎます";
constexpr const char* kUndeclaredPrefix = "XMPの名前空間が未定義です";
constexpr const char* kDoctype = "XMPのDTD・外部実体には対応していません";
constexpr const char* kTextOutsideRoot = "XMPのルート外にテキストがあります";
constexpr const char* kReferenceOutsideRoot = "XMPのルート外に実体参照があります";
constexpr const char* kUndefinedReference = "XMPに未定義の実体参照があります";
constexpr const char* kComplexXml = "XMPの寸法・向きが複雑なXML構造です";
constexpr const char* kComplexRdf = "XMPの寸法・向きが複雑なRDF構造です";
constexpr const char* kTooDeep = "XMPのXML階層が深すぎます";
constexpr const char* kSeveralRoots = "XMPのXMLルートが複数あります";
constexpr const char* kIncomplete = "XMPのXMLが不完全です";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space allowed around the root element.
bool is_ascii_space(char c) { return is_xml_space(c) || c == '\f'; }

struct QualifiedName {
  std::optional<std::string_view> prefix;
  std::string_view local;
};

QualifiedName split_name(std::string_view name) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

struct RawAttribute {
  std::string_view name;
  std::string_view value;  // as written, still escaped, without its quotes
  char quote = '"';
};

struct RawStartTag {
  std::string_view name;
  std::vector<RawAttribute> attributes;
  bool empty = false;
};

// Splits the text of a start or empty-element tag that the reader has already accepted as well
// formed; nothing if it does not have that form.
std::optional<RawStartTag> parse_start_tag(std::string_view text) {
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
  RawStartTag tag;
  std::size_t end = text.size() - 1;
  if (text[end - 1] == '/') {
    tag.empty = true;
    --end;
  }
  std::size_t pos = 1;
  auto skip_space = [&] {
    while (pos < end && is_xml_space(text[pos])) ++pos;
  };
  auto take_name = [&] {
    std::size_t start = pos;
    while (pos < end && !is_xml_space(text[pos]) && text[pos] != '=') ++pos;
    return text.substr(start, pos - start);
  };
  tag.name = take_name();
  if (tag.name.empty()) return std::nullopt;
  for (;;) {
    skip_space();
    if (pos == end) return tag;
    RawAttribute attribute;
    attribute.name = take_name();
    skip_space();
    if (attribute.name.empty() || pos == end || text[pos] != '=') return std::nullopt;
    ++pos;
    skip_space();
    if (pos == end || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
    attribute.quote = text[pos++];
    std::size_t close = text.find(attribute.quote, pos);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    attribute.value = text.substr(pos, close - pos);
    pos = close + 1;
    tag.attributes.push_back(attribute);
  }
}

// The name in the text of an end tag ("</name>", white space allowed before ">").
std::string_view end_tag_name(std::string_view text) {
  if (text.size() < 3) return {};
  text.remove_prefix(2);
  std::size_t stop = 0;
  while (stop < text.size() && !is_xml_space(text[stop]) && text[stop] != '>') ++stop;
  return text.substr(0, stop);
}

// An attribute value as it goes into a double-quoted attribute. A value that was single-quoted
// may hold a double quote, which then has to become a reference.
void append_double_quoted(std::string& out, const RawAttribute& attribute) {
  out += '"';
  if (attribute.quote == '"') {
    out += attribute.value;
  } else {
    for (char c : attribute.value) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

// Attributes that a property written as an element with plain text content may carry.
bool is_simple_property_attribute(std::optional<std::string_view> namespace_uri, std::string_view local) {
  if (namespace_uri == kXmlNamespace) return local == "base" || local == "lang" || local == "space";
  if (namespace_uri == kRdfNamespace) return local == "datatype" || local == "ID";
  return false;
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// The streaming rewrite. Expat reports the events; the handlers below write each one out, taking
// its raw text from XML_DefaultCurrent so that everything not rewritten stays byte for byte.
class PacketRewriter {
 public:
  PacketRewriter(std::string_view packet, const XmpTargets& targets) : packet_(packet), targets_(targets) {}

  Result<Bytes> run() {
    // The packet is UTF-8 whatever its declaration says; a declared encoding must not make the
    // reader transcode what is passed through.
    ParserHandle parser(XML_ParserCreateNS("UTF-8", kExpandedNameSeparator));
    if (!parser) return fail("XML parser allocation failed");
    parser_ = parser.get();
    install_handlers();
    // The reader consumes a byte order mark without reporting it.
    if (packet_.starts_with(kUtf8Bom)) {
      out_ += kUtf8Bom;
      event_end_ = kUtf8Bom.size();
    }

    std::string_view rest = packet_;
    do {
      std::size_t chunk = std::min<std::size_t>(rest.size(), INT_MAX);
      bool last = chunk == rest.size();
      if (XML_Parse(parser_, rest.data(), static_cast<int>(chunk), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        return fail(failure_message());
      }
      rest.remove_prefix(chunk);
    } while (!rest.empty());
    return Bytes(out_.begin(), out_.end());
  }

 private:
  struct PendingReplacement {
    std::string text;
    int depth = 0;
    bool written = false;
  };

  struct Binding {
    std::string prefix;              // empty for the default namespace
    std::optional<std::string> uri;  // nothing when the declaration removes the default namespace
  };

  static PacketRewriter& self(void* user_data) { return *static_cast<PacketRewriter*>(user_data); }

  void install_handlers() {
    XML_SetUserData(parser_, this);
    XML_SetDefaultHandler(parser_, [](void* u, const XML_Char* s, int n) { self(u).on_default(s, n); });
    XML_SetStartDoctypeDeclHandler(
        parser_, [](void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) { self(u).on_doctype(); });
    XML_SetNamespaceDeclHandler(
        parser_, [](void* u, const XML_Char* prefix, const XML_Char* uri) { self(u).on_namespace_start(prefix, uri); },
        [](void* u, const XML_Char* prefix) { self(u).on_namespace_end(prefix); });
    XML_SetElementHandler(
        parser_, [](void* u, const XML_Char*, const XML_Char** atts) { self(u).on_start_tag(atts); },
        [](void* u, const XML_Char*) { self(u).on_end_tag(); });
    XML_SetCharacterDataHandler(parser_, [](void* u, const XML_Char*, int) { self(u).on_content(); });
    XML_SetCdataSectionHandler(
        parser_, [](void* u) { self(u).on_content(); }, [](void* u) { self(u).on_content(); });
  }

  // --- events ---

  void on_default(const XML_Char* s, int n) {
    if (capture_) {
      capture_->append(s, static_cast<std::size_t>(n));
      return;
    }
    if (failed()) return;
    note_event_end();
    // XML declaration, processing instructions, comments and the white space around the root.
    out_.append(s, static_cast<std::size_t>(n));
  }

  void on_doctype() { stop(kDoctype); }

  void on_namespace_start(const XML_Char* prefix, const XML_Char* uri) {
    if (failed()) return;
    bindings_.push_back(Binding{prefix ? prefix : "", uri ? std::optional<std::string>(uri) : std::nullopt});
  }

  void on_namespace_end(const XML_Char* prefix) {
    std::string_view name = prefix ? prefix : "";
    auto it = std::find_if(bindings_.rbegin(), bindings_.rend(), [&](const Binding& b) { return b.prefix == name; });
    if (it != bindings_.rend()) bindings_.erase(std::next(it).base());
  }

  void on_start_tag(const XML_Char** atts) {
    if (failed()) return;
    std::string text = current_text();
    if (pending_) return stop(kComplexXml);
    if (depth_ >= kMaxDepth) return stop(kTooDeep);
    if (depth_ == 0) root_seen_ = true;

    std::optional<RawStartTag> tag = parse_start_tag(text);
    if (!tag) return stop(XML_ErrorString(XML_ERROR_SYNTAX));
    QualifiedName name = split_name(tag->name);
    Result<std::optional<std::string_view>> element_namespace = resolve(name.prefix, true);
    if (!element_namespace) return stop(element_namespace.error().message);

    std::vector<std::optional<std::string_view>> attribute_namespaces;
    attribute_namespaces.reserve(tag->attributes.size());
    for (const RawAttribute& attribute : tag->attributes) {
      Result<std::optional<std::string_view>> ns = resolve(split_name(attribute.name).prefix, false);
      if (!ns) return stop(ns.error().message);
      attribute_namespaces.push_back(*ns);
    }

    bool literal_element = has_literal_parse_type(atts);
    bool literal = literal_ || literal_element;
    std::optional<std::string> replacement;
    if (!literal) replacement = xmp_replacement_for(*element_namespace, name.local, targets_);

    std::string rebuilt = "<";
    rebuilt += tag->name;
    for (std::size_t i = 0; i < tag->attributes.size(); ++i) {
      const RawAttribute& attribute = tag->attributes[i];
      rebuilt += ' ';
      rebuilt += attribute.name;
      rebuilt += '=';
      if (attribute.name == "xmlns" || attribute.name.starts_with("xmlns:")) {
        append_double_quoted(rebuilt, attribute);
        continue;
      }
      std::string_view local = split_name(attribute.name).local;
      if (replacement && !is_simple_property_attribute(attribute_namespaces[i], local)) {
        return stop(kComplexRdf);
      }
      std::optional<std::string> value;
      if (!literal) value = xmp_replacement_for(attribute_namespaces[i], local, targets_);
      if (value) {
        // Replacements are decimal digits, which need no escaping.
        rebuilt += '"' + *value + '"';
      } else {
        append_double_quoted(rebuilt, attribute);
      }
    }

    if (tag->empty) {
      closing_empty_element_ = true;
      if (replacement) {
        // A property written as an empty element gets its value as content.
        rebuilt += '>' + *replacement + "</";
        rebuilt += tag->name;
        rebuilt += '>';
      } else {
        rebuilt += "/>";
      }
    } else {
      ++depth_;
      if (literal_element && !literal_) {
        literal_ = true;
        literal_depth_ = depth_;
      }
      if (replacement) pending_ = PendingReplacement{std::move(*replacement), depth_, false};
      rebuilt += '>';
    }
    out_ += rebuilt;
  }

  void on_end_tag() {
    if (failed()) return;
    // The reader reports an empty-element tag as a start and an end; the start wrote it whole.
    if (closing_empty_element_) {
      closing_empty_element_ = false;
      return;
    }
    std::string text = current_text();
    if (pending_ && pending_->depth == depth_) {
      if (!pending_->written) out_ += pending_->text;
      pending_.reset();
    }
    if (literal_ && literal_depth_ == depth_) literal_ = false;
    out_ += "</";
    out_ += end_tag_name(text);
    out_ += '>';
    --depth_;
  }

  // Text, references and the parts of a CDATA section: passed through, or inside a property that
  // is being rewritten, replaced by the new value once and dropped after that.
  void on_content() {
    if (failed()) return;
    std::string text = current_text();
    if (!pending_) {
      out_ += text;
    } else if (!pending_->written) {
      out_ += pending_->text;
      pending_->written = true;
    }
  }

  // --- helpers ---

  bool failed() const { return error_.has_value(); }

  void stop(std::string message) {
    error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  void note_event_end() {
    XML_Index index = XML_GetCurrentByteIndex(parser_);
    if (index >= 0)
      event_end_ = static_cast<std::size_t>(index) + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_));
  }

  // The raw text of the event being reported.
  std::string current_text() {
    note_event_end();
    std::string text;
    capture_ = &text;
    XML_DefaultCurrent(parser_);
    capture_ = nullptr;
    return text;
  }

  Result<std::optional<std::string_view>> resolve(std::optional<std::string_view> prefix, bool default_applies) const {
    return resolve_xmp_name(prefix_resolution(prefix, default_applies));
  }

  PrefixResolution prefix_resolution(std::optional<std::string_view> prefix, bool default_applies) const {
    using Kind = PrefixResolution::Kind;
    if (!prefix && !default_applies) return {Kind::unbound, {}};
    std::string_view wanted = prefix.value_or("");
    if (wanted == "xml") return {Kind::bound, kXmlNamespace};
    if (wanted == "xmlns") return {Kind::bound, kXmlnsNamespace};
    auto it = std::find_if(bindings_.rbegin(), bindings_.rend(), [&](const Binding& b) { return b.prefix == wanted; });
    if (it == bindings_.rend()) return {prefix ? Kind::undeclared : Kind::unbound, {}};
    if (!it->uri) return {Kind::unbound, {}};
    return {Kind::bound, *it->uri};
  }

  // Whether the element carries rdf:parseType="Literal" (the reader gives the unescaped value).
  static bool has_literal_parse_type(const XML_Char** atts) {
    std::string parse_type{kRdfNamespace};
    parse_type += kExpandedNameSeparator;
    parse_type += "parseType";
    for (std::size_t i = 0; atts[i]; i += 2) {
      if (parse_type == atts[i]) return std::string_view(atts[i + 1]) == "Literal";
    }
    return false;
  }

  // The message for a parse that ended in an error: the rewrite's own reason when a handler
  // stopped it, otherwise the reader's error, with the reader's refusals of what this rewrite
  // names itself (a document type, text or references outside the root, a second root...) given
  // their own messages.
  std::string failure_message() const {
    if (error_) return *error_;
    XML_Error code = XML_GetErrorCode(parser_);
    std::string_view next = next_token();
    if (next.starts_with("<!DOCTYPE")) return kDoctype;
    if (code == XML_ERROR_NO_ELEMENTS) return kIncomplete;
    bool start_tag = next.size() >= 2 && next[0] == '<' && next[1] != '!' && next[1] != '?' && next[1] != '/';
    if (depth_ == 0) {
      if (next.starts_with("&")) return kReferenceOutsideRoot;
      if (next.starts_with("<![CDATA[") || (!next.empty() && next[0] != '<')) return kTextOutsideRoot;
      if (start_tag && root_seen_) return kSeveralRoots;
    }
    // Errors that are only found in the attributes of a start tag come after the checks that
    // the tag itself fails.
    bool attribute_error = code == XML_ERROR_UNBOUND_PREFIX || code == XML_ERROR_DUPLICATE_ATTRIBUTE ||
                           code == XML_ERROR_UNDEFINED_ENTITY || code == XML_ERROR_BAD_CHAR_REF;
    if (start_tag && attribute_error) {
      if (pending_) return kComplexXml;
      if (depth_ >= kMaxDepth) return kTooDeep;
      if (code == XML_ERROR_UNBOUND_PREFIX) return kUndeclaredPrefix;
    }
    if (code == XML_ERROR_UNDEFINED_ENTITY && next.starts_with("&")) return kUndefinedReference;
    return XML_ErrorString(code);
  }

  // The input from the end of the last event reported, white space skipped: where the reader
  // found its error.
  std::string_view next_token() const {
    std::string_view rest = packet_.substr(std::min(event_end_, packet_.size()));
    std::size_t start = 0;
    while (start < rest.size() && is_ascii_space(rest[start])) ++start;
    return rest.substr(start);
  }

  std::string_view packet_;
  XmpTargets targets_;
  XML_Parser parser_ = nullptr;
  std::string out_;
  std::string* capture_ = nullptr;
  std::optional<std::string> error_;
  std::size_t event_end_ = 0;

  int depth_ = 0;
  bool root_seen_ = false;
  bool closing_empty_element_ = false;
  std::optional<PendingReplacement> pending_;
  bool literal_ = false;
  int literal_depth_ = 0;
  std::vector<Binding> bindings_;
};

}  // namespace

Result<Bytes> rewrite_jpeg_xmp_segment(ByteSpan segment, std::uint32_t width, std::uint32_t height,
                                       bool reset_orientation, bool set_srgb) {
  if (!has_xmp_identifier(segment)) return fail(kBadHeader);
  std::string_view packet(reinterpret_cast<const char*>(segment.data()) + kXmpPayloadOffset,
                          segment.size() - kXmpPayloadOffset);
  if (std::optional<std::string> bad = utf8_validation_error(packet)) return fail(std::move(*bad));
  Result<Bytes> rewritten = rewrite_xmp_packet(packet, width, height, reset_orientation, set_srgb);
  if (!rewritten) return fail(std::move(rewritten).error());
  std::optional<Bytes> rebuilt = build_xmp_app1_segment(*rewritten);
  if (!rebuilt) return fail(kTooLarge);
  return std::move(*rebuilt);
}

Result<Bytes> rewrite_xmp_packet(std::string_view packet, std::uint32_t width, std::uint32_t height,
                                 bool reset_orientation, bool set_srgb) {
  return PacketRewriter(packet, XmpTargets{width, height, reset_orientation, set_srgb}).run();
}

std::optional<std::string> xmp_replacement_for(std::optional<std::string_view> namespace_uri,
                                               std::string_view local_name, const XmpTargets& targets) {
  if (namespace_uri == kTiffNamespace) {
    if (local_name == "ImageWidth") return decimal_string(targets.width);
    if (local_name == "ImageLength") return decimal_string(targets.height);
    if (local_name == "Orientation" && targets.reset_orientation) return "1";
  } else if (namespace_uri == kExifNamespace) {
    if (local_name == "PixelXDimension") return decimal_string(targets.width);
    if (local_name == "PixelYDimension") return decimal_string(targets.height);
    if (local_name == "ColorSpace" && targets.set_srgb) return "1";
  }
  return std::nullopt;
}

std::string decimal_string(std::uint32_t value) { return fmt::format("{}", value); }

Result<std::optional<std::string_view>> resolve_xmp_name(const PrefixResolution& resolution) {
  switch (resolution.kind) {
    case PrefixResolution::Kind::unbound: return std::optional<std::string_view>();
    case PrefixResolution::Kind::bound: return std::optional<std::string_view>(resolution.uri);
    case PrefixResolution::Kind::undeclared: break;
  }
  return fail(kUndeclaredPrefix);
}

std::optional<std::string> utf8_validation_error(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      std::uint8_t b = byte(i + k);
      if (b < low || b > high) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      low = 0x80;
      high = 0xBF;
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace tosvik
