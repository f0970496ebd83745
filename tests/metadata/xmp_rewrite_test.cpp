#include "metadata/xmp_rewrite.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_support.hpp"

namespace tosvik {
namespace {

constexpr std::string_view kSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";

// A packet as writers produce it: wrapper, xmpmeta, rdf:RDF declaring the namespaces the cases
// use, then `inner`, then the closing tags, the end wrapper and padding.
std::string xmp(std::string_view inner) {
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Test Core 1.0\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
      " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n  ";
  out += inner;
  out += "\n </rdf:RDF>\n</x:xmpmeta>\n                                \n<?xpacket end=\"w\"?>";
  return out;
}

std::string description(std::string_view body) {
  return "<rdf:Description rdf:about=\"\">" + std::string(body) + "</rdf:Description>";
}

struct Flags {
  bool reset_orientation = false;
  bool set_srgb = false;
};

// The rewritten packet for an output of 1200 x 800, or "error: " and the message.
std::string rewrite(std::string_view packet, Flags flags = {}) {
  Result<Bytes> result = rewrite_xmp_packet(packet, 1200, 800, flags.reset_orientation, flags.set_srgb);
  if (!result) return "error: " + result.error().message;
  return std::string(result->begin(), result->end());
}

std::string error(std::string_view message) { return "error: " + std::string(message); }

Bytes segment_of(std::string_view packet) {
  Bytes segment(4 + kSignature.size() + packet.size());
  segment[0] = 0xFF;
  segment[1] = 0xE1;
  std::copy(kSignature.begin(), kSignature.end(), segment.begin() + 4);
  std::copy(packet.begin(), packet.end(), segment.begin() + 4 + static_cast<std::ptrdiff_t>(kSignature.size()));
  std::size_t length = packet.size() + 31;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length & 0xFF);
  return segment;
}

struct Case {
  const char* what;
  std::string input;
  std::string expected;
  Flags flags = {};
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite(c.input, c.flags), c.expected) << c.what;
  }
}

TEST(XmpRewrite, RewritesAttributeForm) {
  run_cases({
      {"all four dimensions on rdf:Description",
       xmp("<rdf:Description rdf:about=\"\" tiff:ImageWidth=\"4000\" tiff:ImageLength=\"3000\""
           " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"3000\" dc:format=\"image/jpeg\"/>"),
       xmp("<rdf:Description rdf:about=\"\" tiff:ImageWidth=\"1200\" tiff:ImageLength=\"800\""
           " exif:PixelXDimension=\"1200\" exif:PixelYDimension=\"800\" dc:format=\"image/jpeg\"/>")},
      {"single quotes, white space and line breaks inside the tag are rebuilt",
       xmp("<rdf:Description\n    rdf:about=''\n    tiff:ImageWidth = '4000'\n    dc:title='say \"hi\"' >"
           "</rdf:Description>"),
       xmp("<rdf:Description rdf:about=\"\" tiff:ImageWidth=\"1200\" dc:title=\"say &quot;hi&quot;\">"
           "</rdf:Description>")},
      {"escaped values that are not rewritten stay escaped",
       xmp("<rdf:Description rdf:about=\"a&amp;b\" dc:x=\"&#x41;&lt;\" tiff:ImageLength=\"&#51;000\"/>"),
       xmp("<rdf:Description rdf:about=\"a&amp;b\" dc:x=\"&#x41;&lt;\" tiff:ImageLength=\"800\"/>")},
      {"orientation kept without reset", xmp("<rdf:Description tiff:Orientation=\"6\"/>"),
       xmp("<rdf:Description tiff:Orientation=\"6\"/>")},
      {"orientation reset",
       xmp("<rdf:Description tiff:Orientation=\"6\"/>"),
       xmp("<rdf:Description tiff:Orientation=\"1\"/>"),
       {.reset_orientation = true}},
      {"colour space kept without sRGB", xmp("<rdf:Description exif:ColorSpace=\"65535\"/>"),
       xmp("<rdf:Description exif:ColorSpace=\"65535\"/>")},
      {"colour space set to sRGB",
       xmp("<rdf:Description exif:ColorSpace=\"65535\"/>"),
       xmp("<rdf:Description exif:ColorSpace=\"1\"/>"),
       {.set_srgb = true}},
      {"an attribute on any element, not only rdf:Description",
       xmp(description("<dc:thing exif:PixelYDimension=\"3000\"/>")),
       xmp(description("<dc:thing exif:PixelYDimension=\"800\"/>"))},
  });
}

TEST(XmpRewrite, RewritesElementForm) {
  run_cases({
      {"text content", xmp(description("<exif:PixelXDimension>4000</exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension>1200</exif:PixelXDimension>"))},
      {"empty element is expanded", xmp(description("<exif:PixelXDimension/>")),
       xmp(description("<exif:PixelXDimension>1200</exif:PixelXDimension>"))},
      {"empty element with space before the slash", xmp(description("<tiff:ImageLength />")),
       xmp(description("<tiff:ImageLength>800</tiff:ImageLength>"))},
      {"start and end tag without content", xmp(description("<tiff:ImageWidth></tiff:ImageWidth >")),
       xmp(description("<tiff:ImageWidth>1200</tiff:ImageWidth>"))},
      {"white space around the value", xmp(description("<exif:PixelYDimension>\r\n   3000\n  </exif:PixelYDimension>")),
       xmp(description("<exif:PixelYDimension>800</exif:PixelYDimension>"))},
      {"CDATA section", xmp(description("<exif:PixelXDimension><![CDATA[4000]]></exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension>1200</exif:PixelXDimension>"))},
      {"text, comment, references: the value once, the comment kept",
       xmp(description("<exif:PixelXDimension>40<!-- was --><?pi x?>&#48;&amp;0</exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension>1200<!-- was --><?pi x?></exif:PixelXDimension>"))},
      {"comment before the value", xmp(description("<exif:PixelXDimension><!-- c -->4000</exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension><!-- c -->1200</exif:PixelXDimension>"))},
      {"rdf:datatype, xml:lang, rdf:ID and a namespace declaration are simple",
       xmp(description("<exif:PixelXDimension rdf:datatype=\"http://www.w3.org/2001/XMLSchema#integer\""
                       " xml:lang='en' rdf:ID=\"w\" xml:space=\"preserve\" xml:base=\"b\" xmlns:q=\"urn:q\">"
                       "4000</exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension rdf:datatype=\"http://www.w3.org/2001/XMLSchema#integer\""
                       " xml:lang=\"en\" rdf:ID=\"w\" xml:space=\"preserve\" xml:base=\"b\" xmlns:q=\"urn:q\">"
                       "1200</exif:PixelXDimension>"))},
      {"orientation element reset",
       xmp(description("<tiff:Orientation>8</tiff:Orientation>")),
       xmp(description("<tiff:Orientation>1</tiff:Orientation>")),
       {.reset_orientation = true}},
      {"colour space element set",
       xmp(description("<exif:ColorSpace>65535</exif:ColorSpace>")),
       xmp(description("<exif:ColorSpace>1</exif:ColorSpace>")),
       {.set_srgb = true}},
      {"orientation with a child element passes when not reset",
       xmp(description("<tiff:Orientation><rdf:Seq><rdf:li>6</rdf:li></rdf:Seq></tiff:Orientation>")),
       xmp(description("<tiff:Orientation><rdf:Seq><rdf:li>6</rdf:li></rdf:Seq></tiff:Orientation>"))},
      {"siblings after a rewritten element are untouched",
       xmp(description("<exif:PixelXDimension>4000</exif:PixelXDimension><dc:x>4000</dc:x>"
                       "<exif:PixelYDimension>3000</exif:PixelYDimension>")),
       xmp(description("<exif:PixelXDimension>1200</exif:PixelXDimension><dc:x>4000</dc:x>"
                       "<exif:PixelYDimension>800</exif:PixelYDimension>"))},
  });
}

TEST(XmpRewrite, RewritesInEveryDescription) {
  run_cases({
      {"properties spread over two descriptions",
       xmp("<rdf:Description rdf:about=\"\" tiff:ImageWidth=\"4000\"/>\n  "
           "<rdf:Description rdf:about=\"\"><exif:PixelYDimension>3000</exif:PixelYDimension></rdf:Description>"),
       xmp("<rdf:Description rdf:about=\"\" tiff:ImageWidth=\"1200\"/>\n  "
           "<rdf:Description rdf:about=\"\"><exif:PixelYDimension>800</exif:PixelYDimension></rdf:Description>")},
      {"a description nested in a structure",
       xmp(description("<dc:x><rdf:Description tiff:ImageWidth=\"4\"><tiff:ImageLength>3</tiff:ImageLength>"
                       "</rdf:Description></dc:x>")),
       xmp(description("<dc:x><rdf:Description tiff:ImageWidth=\"1200\"><tiff:ImageLength>800</tiff:ImageLength>"
                       "</rdf:Description></dc:x>"))},
      {"a resource-typed structure is not literal",
       xmp(description("<dc:x rdf:parseType=\"Resource\"><tiff:ImageWidth>4</tiff:ImageWidth></dc:x>")),
       xmp(description("<dc:x rdf:parseType=\"Resource\"><tiff:ImageWidth>1200</tiff:ImageWidth></dc:x>"))},
      {"a description with rdf:ID and xml:lang beside the property",
       xmp("<rdf:Description rdf:ID=\"d\" xml:lang=\"en\" exif:PixelXDimension=\"6000\">"
           "<dc:y>z</dc:y></rdf:Description>"),
       xmp("<rdf:Description rdf:ID=\"d\" xml:lang=\"en\" exif:PixelXDimension=\"1200\">"
           "<dc:y>z</dc:y></rdf:Description>")},
  });
}

TEST(XmpRewrite, IdentifiesPropertiesByNamespaceNotPrefix) {
  run_cases({
      {"another prefix bound to the EXIF namespace",
       xmp("<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:PixelXDimension=\"4000\">"
           "<e:PixelYDimension>3000</e:PixelYDimension></rdf:Description>"),
       xmp("<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:PixelXDimension=\"1200\">"
           "<e:PixelYDimension>800</e:PixelYDimension></rdf:Description>")},
      {"the namespace URI is compared after unescaping",
       xmp("<rdf:Description xmlns:t=\"http://ns.adobe.com/tiff/1.0&#x2F;\" t:ImageWidth=\"1\"/>"),
       xmp("<rdf:Description xmlns:t=\"http://ns.adobe.com/tiff/1.0&#x2F;\" t:ImageWidth=\"1200\"/>")},
      {"the prefix exif bound to another URI",
       xmp("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.1/\" exif:PixelXDimension=\"4000\">"
           "<exif:PixelYDimension>3000</exif:PixelYDimension></rdf:Description>"),
       xmp("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.1/\" exif:PixelXDimension=\"4000\">"
           "<exif:PixelYDimension>3000</exif:PixelYDimension></rdf:Description>")},
      {"a URI that differs in case only",
       xmp("<rdf:Description xmlns:t=\"http://ns.adobe.com/TIFF/1.0/\" t:ImageWidth=\"1\"/>"),
       xmp("<rdf:Description xmlns:t=\"http://ns.adobe.com/TIFF/1.0/\" t:ImageWidth=\"1\"/>")},
      {"a redeclaration holds only inside its element",
       xmp(description("<dc:a xmlns:exif=\"urn:other\"><exif:PixelXDimension>4000</exif:PixelXDimension></dc:a>"
                       "<exif:PixelXDimension>4000</exif:PixelXDimension>")),
       xmp(description("<dc:a xmlns:exif=\"urn:other\"><exif:PixelXDimension>4000</exif:PixelXDimension></dc:a>"
                       "<exif:PixelXDimension>1200</exif:PixelXDimension>"))},
      {"the default namespace applies to elements",
       xmp(description("<PixelXDimension xmlns=\"http://ns.adobe.com/exif/1.0/\">4000</PixelXDimension>")),
       xmp(description("<PixelXDimension xmlns=\"http://ns.adobe.com/exif/1.0/\">1200</PixelXDimension>"))},
      {"but not to attributes",
       xmp(description("<dc:a xmlns=\"http://ns.adobe.com/exif/1.0/\" PixelXDimension=\"4000\"/>")),
       xmp(description("<dc:a xmlns=\"http://ns.adobe.com/exif/1.0/\" PixelXDimension=\"4000\"/>"))},
      {"an undeclared default namespace",
       xmp(description(
           "<dc:a xmlns=\"http://ns.adobe.com/exif/1.0/\"><PixelXDimension xmlns=\"\">4</PixelXDimension></dc:a>")),
       xmp(description(
           "<dc:a xmlns=\"http://ns.adobe.com/exif/1.0/\"><PixelXDimension xmlns=\"\">4</PixelXDimension></dc:a>"))},
      {"unprefixed names of the table without namespace",
       xmp(description("<PixelXDimension>4000</PixelXDimension><dc:a ImageWidth=\"4\"/>")),
       xmp(description("<PixelXDimension>4000</PixelXDimension><dc:a ImageWidth=\"4\"/>"))},
  });
}

TEST(XmpRewrite, LeavesLiteralContentAlone) {
  run_cases({
      {"a property inside a literal element",
       xmp(description("<dc:note rdf:parseType=\"Literal\"><exif:PixelXDimension>4000</exif:PixelXDimension>"
                       "<b tiff:ImageWidth='4000'><i>x</i></b></dc:note>"
                       "<exif:PixelYDimension>3000</exif:PixelYDimension>")),
       xmp(description("<dc:note rdf:parseType=\"Literal\"><exif:PixelXDimension>4000</exif:PixelXDimension>"
                       "<b tiff:ImageWidth=\"4000\"><i>x</i></b></dc:note>"
                       "<exif:PixelYDimension>800</exif:PixelYDimension>"))},
      {"a mapped property carrying parseType Literal itself",
       xmp(description("<exif:PixelXDimension rdf:parseType=\"Literal\"><b>4000</b></exif:PixelXDimension>")),
       xmp(description("<exif:PixelXDimension rdf:parseType=\"Literal\"><b>4000</b></exif:PixelXDimension>"))},
      {"nested literal elements end with the outermost one",
       xmp(description("<dc:a rdf:parseType=\"Literal\"><dc:b rdf:parseType=\"Literal\"></dc:b>"
                       "<tiff:ImageWidth>4</tiff:ImageWidth></dc:a><tiff:ImageWidth>4</tiff:ImageWidth>")),
       xmp(description("<dc:a rdf:parseType=\"Literal\"><dc:b rdf:parseType=\"Literal\"></dc:b>"
                       "<tiff:ImageWidth>4</tiff:ImageWidth></dc:a><tiff:ImageWidth>1200</tiff:ImageWidth>"))},
      {"an escaped Literal value counts",
       xmp(description("<dc:a rdf:parseType=\"&#76;iteral\"><tiff:ImageWidth>4</tiff:ImageWidth></dc:a>")),
       xmp(description("<dc:a rdf:parseType=\"&#76;iteral\"><tiff:ImageWidth>4</tiff:ImageWidth></dc:a>"))},
      {"an empty literal element does not open literal content",
       xmp(description("<dc:a rdf:parseType=\"Literal\"/><tiff:ImageWidth>4</tiff:ImageWidth>")),
       xmp(description("<dc:a rdf:parseType=\"Literal\"/><tiff:ImageWidth>1200</tiff:ImageWidth>"))},
  });
}

TEST(XmpRewrite, PassesEverythingElseThroughByteForByte) {
  const std::string packets[] = {
      xmp(description("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T&amp;C &#x263A; &lt;3</rdf:li>"
                      "</rdf:Alt></dc:title><!-- comment --><?app data?><dc:d><![CDATA[<raw> & ]]></dc:d>"
                      "<tiff:Orientation>6</tiff:Orientation><exif:ColorSpace>2</exif:ColorSpace>")),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- before -->\r\n<a xmlns=\"urn:a\">"
      "x\r\ny\rz&gt;&quot;&apos;</a>\r\n<!-- after -->\n\t \n",
      "\xEF\xBB\xBF<a>\xE5\x86\x99\xE7\x9C\x9F</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
  };
  for (const std::string& packet : packets) {
    EXPECT_EQ(rewrite(packet), packet);
  }
}

TEST(XmpRewrite, RefusesComplexFormsOfMappedProperties) {
  run_cases({
      {"a sequence inside the element",
       xmp(description("<exif:PixelXDimension><rdf:Seq><rdf:li>4000</rdf:li></rdf:Seq></exif:PixelXDimension>")),
       error("XMPの寸法・向きが複雑なXML構造です")},
      {"a child element after the text", xmp(description("<tiff:ImageWidth>4000<dc:x/></tiff:ImageWidth>")),
       error("XMPの寸法・向きが複雑なXML構造です")},
      {"orientation with a child element when it is reset",
       xmp(description("<tiff:Orientation><rdf:Alt/></tiff:Orientation>")),
       error("XMPの寸法・向きが複雑なXML構造です"),
       {.reset_orientation = true}},
      {"a child element whose prefix is undeclared", xmp(description("<tiff:ImageWidth><zz:x/></tiff:ImageWidth>")),
       error("XMPの寸法・向きが複雑なXML構造です")},
      {"parseType Resource", xmp(description("<exif:PixelXDimension rdf:parseType=\"Resource\"/>")),
       error("XMPの寸法・向きが複雑なRDF構造です")},
      {"rdf:resource", xmp(description("<exif:PixelXDimension rdf:resource=\"urn:x\"/>")),
       error("XMPの寸法・向きが複雑なRDF構造です")},
      {"rdf:nodeID", xmp(description("<exif:PixelXDimension rdf:nodeID=\"n\"/>")),
       error("XMPの寸法・向きが複雑なRDF構造です")},
      {"an unprefixed attribute", xmp(description("<exif:PixelXDimension unit=\"px\">4000</exif:PixelXDimension>")),
       error("XMPの寸法・向きが複雑なRDF構造です")},
      {"an attribute of another namespace",
       xmp(description("<exif:PixelXDimension dc:x=\"1\">4000</exif:PixelXDimension>")),
       error("XMPの寸法・向きが複雑なRDF構造です")},
      {"colour space with rdf:resource when set",
       xmp(description("<exif:ColorSpace rdf:resource=\"urn:x\"/>")),
       error("XMPの寸法・向きが複雑なRDF構造です"),
       {.set_srgb = true}},
      {"colour space with rdf:resource when not set", xmp(description("<exif:ColorSpace rdf:resource=\"urn:x\"/>")),
       xmp(description("<exif:ColorSpace rdf:resource=\"urn:x\"/>"))},
  });
}

TEST(XmpRewrite, RefusesDocumentTypesBeforeExpandingAnything) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      "]>\n<lolz>&lol9;</lolz>";
  const std::string doctype = "XMPのDTD・外部実体には対応していません";
  run_cases({
      {"billion laughs", laughs, error(doctype)},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", error(doctype)},
      {"external subset", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>", error(doctype)},
      {"malformed document type", "<!DOCTYPE><a/>", error(doctype)},
      {"after the root", "<a/>\n<!DOCTYPE a>", error(doctype)},
      {"inside the root", xmp(description("<!DOCTYPE a>")), error(doctype)},
      {"inside a rewritten property", xmp(description("<tiff:ImageWidth><!DOCTYPE a></tiff:ImageWidth>")),
       error(doctype)},
  });
}

TEST(XmpRewrite, RefusesWhatStandsOutsideTheRoot) {
  run_cases({
      {"text after the root", xmp("") + "a", error("XMPのルート外にテキストがあります")},
      {"text before the root", "a<a/>", error("XMPのルート外にテキストがあります")},
      {"text after white space", "<a/>\n  x\n", error("XMPのルート外にテキストがあります")},
      {"CDATA before the root", "<![CDATA[x]]><a/>", error("XMPのルート外にテキストがあります")},
      {"reference before the root", " &amp;<a/>", error("XMPのルート外に実体参照があります")},
      {"character reference after the root", "<a/>&#32;", error("XMPのルート外に実体参照があります")},
      {"a second root", "<a/><b/>", error("XMPのXMLルートが複数あります")},
      {"a second root after a full packet", xmp("") + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>",
       error("XMPのXMLルートが複数あります")},
      {"white space only", " \n", error("XMPのXMLが不完全です")},
      {"nothing", "", error("XMPのXMLが不完全です")},
      {"wrapper only", "<?xpacket begin=\"\"?><?xpacket end=\"w\"?>", error("XMPのXMLが不完全です")},
      {"unclosed root", "<a><b></b>", error("XMPのXMLが不完全です")},
  });
}

TEST(XmpRewrite, RefusesUndefinedReferencesAndNames) {
  run_cases({
      {"undefined entity in content", xmp(description("<dc:a>&nbsp;</dc:a>")),
       error("XMPに未定義の実体参照があります")},
      {"undefined entity in a rewritten property", xmp(description("<tiff:ImageWidth>&w;</tiff:ImageWidth>")),
       error("XMPに未定義の実体参照があります")},
      {"undefined entity in an attribute value", xmp("<rdf:Description dc:a=\"&nbsp;\"/>"), error("undefined entity")},
      {"character reference to no character", xmp(description("<dc:a>&#0;</dc:a>")),
       error("reference to invalid character number")},
      {"malformed character reference", xmp(description("<dc:a>&#xZZ;</dc:a>")),
       error("not well-formed (invalid token)")},
      {"undeclared element prefix", xmp(description("<zz:a/>")), error("XMPの名前空間が未定義です")},
      {"undeclared attribute prefix", xmp("<rdf:Description zz:a=\"1\"/>"), error("XMPの名前空間が未定義です")},
      {"undeclared prefix on the root", "<zz:a/>", error("XMPの名前空間が未定義です")},
  });
}

TEST(XmpRewrite, PassesOnTheReadersErrors) {
  run_cases({
      {"mismatched end tag", xmp(description("<dc:a></dc:b>")), error("mismatched tag")},
      {"end tag with nothing open", "</a>", error("not well-formed (invalid token)")},
      {"double hyphen in a comment", xmp(description("<!-- a -- b -->")), error("not well-formed (invalid token)")},
      {"duplicate attribute", xmp("<rdf:Description dc:a=\"1\" dc:a=\"2\"/>"), error("duplicate attribute")},
      {"duplicate attribute through two prefixes",
       xmp("<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:ColorSpace=\"1\" exif:ColorSpace=\"2\"/>"),
       error("duplicate attribute")},
      {"undeclaring a prefix", xmp("<rdf:Description xmlns:dc=\"\"/>"), error("must not undeclare prefix")},
      {"binding the xml prefix elsewhere", "<a xmlns:xml=\"urn:x\"/>",
       error("reserved prefix (xml) must not be undeclared or bound to another namespace name")},
      {"a character that XML does not allow", "<a>\x01</a>", error("not well-formed (invalid token)")},
      {"invalid UTF-8 given to the packet level", "<a>\xFF</a>", error("not well-formed (invalid token)")},
      {"an unfinished comment", "<a><!-- x", error("unclosed token")},
      {"a form feed after the root, which XML does not allow", "<a/>\f", error("not well-formed (invalid token)")},
  });
}

// `depth` levels of nested elements, the innermost empty.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 1; i < depth; ++i) {
    open += "<e>";
    close += "</e>";
  }
  return open + "<e/>" + close;
}

TEST(XmpRewrite, LimitsNestingTo128Levels) {
  EXPECT_EQ(rewrite(nested(128)), nested(128));
  EXPECT_EQ(rewrite(nested(129)), error("XMPのXML階層が深すぎます"));
  std::string open_129 = nested(128);
  open_129.replace(open_129.find("<e/>"), 4, "<e><e></e></e>");
  EXPECT_EQ(rewrite(open_129), error("XMPのXML階層が深すぎます"));
  // The depth check comes before the attribute checks of the same tag.
  std::string undeclared_129 = nested(128);
  undeclared_129.replace(undeclared_129.find("<e/>"), 4, "<e><zz:e/></e>");
  EXPECT_EQ(rewrite(undeclared_129), error("XMPのXML階層が深すぎます"));
}

TEST(XmpSegment, WrapsTheRewrittenPacketInANewSegment) {
  const std::string packet = xmp("<rdf:Description tiff:ImageWidth=\"4000\"/>");
  Bytes input = segment_of(packet);
  input[0] = 0x00;  // marker and length are not examined
  input[2] = input[3] = 0xFF;
  Result<Bytes> result = rewrite_jpeg_xmp_segment(input, 1200, 800, false, false);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, segment_of(xmp("<rdf:Description tiff:ImageWidth=\"1200\"/>")));
}

TEST(XmpSegment, RefusesBadHeadersAndInvalidUtf8) {
  struct SegmentCase {
    const char* what;
    Bytes segment;
    std::string expected;
  };
  Bytes short_segment = segment_of("");
  short_segment.pop_back();
  Bytes wrong_signature = segment_of("<a/>");
  wrong_signature[10] = 'X';
  Bytes no_nul = segment_of("<a/>");
  no_nul[32] = ' ';
  const SegmentCase cases[] = {
      {"empty", {}, "XMPヘッダーが不正です"},
      {"32 bytes", short_segment, "XMPヘッダーが不正です"},
      {"wrong signature", wrong_signature, "XMPヘッダーが不正です"},
      {"signature without its zero byte", no_nul, "XMPヘッダーが不正です"},
      {"header only", segment_of(""), "XMPのXMLが不完全です"},
      {"stray byte", segment_of("<a>\xFF</a>"), "invalid utf-8 sequence of 1 bytes from index 3"},
      {"bad second byte", segment_of("<a>\xE5(</a>"), "invalid utf-8 sequence of 1 bytes from index 3"},
      {"bad third byte", segment_of("<a>\xE5\x86(</a>"), "invalid utf-8 sequence of 2 bytes from index 3"},
      {"bad fourth byte", segment_of("<a>\xF0\x9F\x93(</a>"), "invalid utf-8 sequence of 3 bytes from index 3"},
      {"surrogate", segment_of("<a>\xED\xA0\x80</a>"), "invalid utf-8 sequence of 1 bytes from index 3"},
      {"overlong", segment_of("<a>\xC0\xAF</a>"), "invalid utf-8 sequence of 1 bytes from index 3"},
      {"truncated at the end", segment_of("<a/>\xE5\x86"), "incomplete utf-8 byte sequence from index 4"},
  };
  for (const SegmentCase& c : cases) {
    Result<Bytes> result = rewrite_jpeg_xmp_segment(c.segment, 1200, 800, false, false);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.expected) << c.what;
  }
}

TEST(XmpSegment, RefusesARewrittenPacketOverTheSegmentLimit) {
  // The empty property element grows by its value and end tag; the comment pads to the size.
  auto padded = [](std::size_t padding) {
    return "<a><!--" + std::string(padding, ' ') +
           "--><tiff:ImageWidth xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"/></a>";
  };
  const std::size_t unpadded_size = rewrite(padded(0)).size();
  auto packet_of_size = [&](std::size_t size) { return padded(size - unpadded_size); };
  const std::string fits = packet_of_size(65504);
  const std::string over = packet_of_size(65505);
  ASSERT_EQ(rewrite(fits).size(), 65504u);
  ASSERT_EQ(rewrite(over).size(), 65505u);

  Result<Bytes> ok = rewrite_jpeg_xmp_segment(segment_of(fits), 1200, 800, false, false);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->size(), 65504u + 33u);
  EXPECT_EQ((*ok)[2], 0xFF);
  EXPECT_EQ((*ok)[3], 0xFF);
  Result<Bytes> refused = rewrite_jpeg_xmp_segment(segment_of(over), 1200, 800, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "XMPが大きすぎます");
}

TEST(XmpReplacement, FollowsTheTable) {
  XmpTargets plain{4000, 3000, false, false};
  XmpTargets both{4294967295u, 0, true, true};
  EXPECT_EQ(xmp_replacement_for(kTiff, "ImageWidth", plain), "4000");
  EXPECT_EQ(xmp_replacement_for(kTiff, "ImageLength", plain), "3000");
  EXPECT_EQ(xmp_replacement_for(kExif, "PixelXDimension", both), "4294967295");
  EXPECT_EQ(xmp_replacement_for(kExif, "PixelYDimension", both), "0");
  EXPECT_EQ(xmp_replacement_for(kTiff, "Orientation", plain), std::nullopt);
  EXPECT_EQ(xmp_replacement_for(kTiff, "Orientation", both), "1");
  EXPECT_EQ(xmp_replacement_for(kExif, "ColorSpace", plain), std::nullopt);
  EXPECT_EQ(xmp_replacement_for(kExif, "ColorSpace", both), "1");
  EXPECT_EQ(xmp_replacement_for(kExif, "ImageWidth", plain), std::nullopt);
  EXPECT_EQ(xmp_replacement_for(kTiff, "PixelXDimension", plain), std::nullopt);
  EXPECT_EQ(xmp_replacement_for(std::nullopt, "ImageWidth", plain), std::nullopt);
  EXPECT_EQ(xmp_replacement_for("http://ns.adobe.com/tiff/1.0", "ImageWidth", plain), std::nullopt);
  EXPECT_EQ(decimal_string(0), "0");
  EXPECT_EQ(decimal_string(1200), "1200");
}

TEST(XmpNameResolution, MapsTheReadersAnswer) {
  using Kind = PrefixResolution::Kind;
  Result<std::optional<std::string_view>> unbound = resolve_xmp_name({Kind::unbound, {}});
  ASSERT_TRUE(unbound);
  EXPECT_EQ(*unbound, std::nullopt);
  Result<std::optional<std::string_view>> bound = resolve_xmp_name({Kind::bound, kExif});
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, kExif);
  Result<std::optional<std::string_view>> undeclared = resolve_xmp_name({Kind::undeclared, {}});
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().message, "XMPの名前空間が未定義です");
}

// --- an independent reader agrees that only the mapped values changed ---

const char* kCameraPacket = R"(<?xpacket begin="﻿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Test Core 5.6">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
   xmp:CreateDate="2024-05-01T10:20:30+02:00"
   xmp:CreatorTool="Camera Firmware 1.2"
   tiff:Make="Maker"
   tiff:Model="Model &amp; Co"
   tiff:ImageWidth="6000"
   tiff:ImageLength="4000"
   tiff:Orientation="6"
   photoshop:ColorMode="3">
   <exif:PixelXDimension>6000</exif:PixelXDimension>
   <exif:PixelYDimension rdf:datatype="http://www.w3.org/2001/XMLSchema#integer">4000</exif:PixelYDimension>
   <exif:ColorSpace>65535</exif:ColorSpace>
   <exif:ExposureTime>1/250</exif:ExposureTime>
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Harbour at dusk</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>harbour</rdf:li>
     <rdf:li>boats</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

nlohmann::json exiftool_json(const std::filesystem::path& file) {
  std::string command = "exiftool -j -n -G1 '" + file.string() + "' 2>/dev/null";
  nlohmann::json parsed = nlohmann::json::parse(testing::run_command(command).output, nullptr, false);
  if (!parsed.is_array() || parsed.size() != 1) return nullptr;
  nlohmann::json tags = parsed[0];
  for (auto it = tags.begin(); it != tags.end();) {
    // The file's own facts (name, size, dates), the tool's and the values it derives are not
    // the packet's.
    if (it.key() == "SourceFile" || it.key().starts_with("System:") || it.key().starts_with("ExifTool:") ||
        it.key().starts_with("File:") || it.key().starts_with("Composite:")) {
      it = tags.erase(it);
    } else {
      ++it;
    }
  }
  return tags;
}

TEST(XmpRewriteCheckedByExiftool, OnlyTheMappedValuesChange) {
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("xmp_rewrite_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, std::string_view data) {
    std::ofstream(dir / name, std::ios::binary) << data;
    return dir / name;
  };
  std::string rewritten = rewrite(kCameraPacket, {.reset_orientation = true, .set_srgb = true});
  ASSERT_FALSE(rewritten.starts_with("error: ")) << rewritten;

  nlohmann::json before = exiftool_json(write("before.xmp", kCameraPacket));
  nlohmann::json after = exiftool_json(write("after.xmp", rewritten));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(before.is_object() && after.is_object()) << "exiftool could not read the packets";

  const nlohmann::json expected_changes = {
      {"XMP-tiff:ImageWidth", {6000, 1200}},     {"XMP-tiff:ImageHeight", {4000, 800}},
      {"XMP-tiff:Orientation", {6, 1}},          {"XMP-exif:ExifImageWidth", {6000, 1200}},
      {"XMP-exif:ExifImageHeight", {4000, 800}}, {"XMP-exif:ColorSpace", {65535, 1}},
  };
  for (const auto& [key, values] : expected_changes.items()) {
    EXPECT_EQ(before[key], values[0]) << key;
    EXPECT_EQ(after[key], values[1]) << key;
    before.erase(key);
    after.erase(key);
  }
  EXPECT_GT(before.size(), 8u);
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace tosvik
