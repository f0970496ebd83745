/*
 * Exercises the JPEG APP1 metadata helpers: building Exif and XMP segments at their size limits,
 * scanning a JPEG header for the first Exif and XMP segments, turning PNG XMP and Exif chunks into
 * APP1 segments, and inserting a segment into a JPEG. Small local builders write JPEG segments,
 * PNG chunks with zlib CRCs and raw-profile hex text byte for byte, so each input is exact. Most
 * PNG cases compare against the output of build_exif_app1_segment or build_xmp_app1_segment, so
 * those builders have to be right before the PNG results mean anything.
 */
#include "metadata/jpeg_app1.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::TiffBuilder;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append_bytes(out, p);
  return out;
}

// The XMP namespace identifier with its terminating NUL, 29 bytes; the explicit length keeps the
// NUL, which a conversion from the plain literal would drop.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// A marker segment: FF, marker, big-endian length, payload.
Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker};
  // The length field counts its own two bytes but not the marker, so SOF0's 9-byte payload below
  // gets length 11.
  append_u16be(out, static_cast<std::uint16_t>(payload.size() + 2));
  append_bytes(out, payload);
  return out;
}
// The identifier is six bytes, "Exif" and two NULs; with an empty TIFF the whole segment is
// exactly ten bytes: marker, length 8 and the identifier.
Bytes exif_app1(const Bytes& tiff) { return jpeg_segment(0xE1, concat({bytes_of({"Exif\0\0", 6}), tiff})); }
Bytes xmp_app1(std::string_view packet) {
  return jpeg_segment(0xE1, concat({bytes_of(kXmpSignature), bytes_of(packet)}));
}
const Bytes kSoi = {0xFF, 0xD8};
const Bytes kSof0 = jpeg_segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
const Bytes kTiff = TiffBuilder(Endian::little, 8, 0).tiff();

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  append_u32be(out, static_cast<std::uint32_t>(data.size()));
  append_bytes(out, bytes_of(type));
  append_bytes(out, data);
  // The CRC covers the type and data but not the length word, hence the start 4 bytes in and the
  // count data.size() + 4; crc32(0, nullptr, 0) yields zlib's initial CRC value.
  const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + 4, static_cast<uInt>(data.size() + 4));
  append_u32be(out, static_cast<std::uint32_t>(crc));
  return out;
}
Bytes png_file(std::initializer_list<Bytes> chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Every file gets a 13-byte IHDR first and an IEND last, so the chunks under test always sit
  // between them.
  append_bytes(out, png_chunk("IHDR", Bytes(13, 1)));
  for (const Bytes& c : chunks) append_bytes(out, c);
  append_bytes(out, png_chunk("IEND", {}));
  return out;
}
// iTXt data: keyword, compression flag and method, language, translated keyword, text.
Bytes itxt(std::string_view keyword, std::string_view text, std::uint8_t compressed = 0) {
  // The three bytes are the keyword's NUL, the compression flag and compression method 0; the two
  // single NULs end the language tag and an empty translated keyword, so the text starts right
  // after them.
  return png_chunk("iTXt", concat({bytes_of(keyword), {0, compressed, 0}, bytes_of("en"), {0}, {0}, bytes_of(text)}));
}
Bytes text_chunk(std::string_view keyword, std::string_view text) {
  return png_chunk("tEXt", concat({bytes_of(keyword), {0}, bytes_of(text)}));
}

// Lower-case hex, two digits per byte, high nibble first: {0x49, 0x2a} gives "492a".
std::string hex(ByteSpan data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}
// The raw-profile text layout: a name line, a length line, then hex lines.
std::string raw_profile(ByteSpan data) { return "\nexif\n" + std::to_string(data.size()) + "\n" + hex(data) + "\n"; }

TEST(ExifSegmentBuilder, WrapsUpTo65527Bytes) {
  const auto small = build_exif_app1_segment(kTiff);
  ASSERT_TRUE(small);
  // Length 16 is 2 for the length field, 6 identifier bytes and the 8 bytes of kTiff.
  EXPECT_EQ(*small, concat({{0xFF, 0xE1, 0, 16}, bytes_of({"Exif\0\0", 6}), kTiff}));

  const auto largest = build_exif_app1_segment(Bytes(65527, 7));
  ASSERT_TRUE(largest);
  // 65527 + 6 + 2 = 65535 fills the 16-bit length exactly and the marker makes 65537 bytes; one
  // more TIFF byte would need a length of 65536, so 65528 is refused.
  EXPECT_EQ(largest->size(), 65537u);
  EXPECT_EQ(*load_u16be(*largest, 2), 65535);
  EXPECT_FALSE(build_exif_app1_segment(Bytes(65528, 7)));
}

TEST(XmpSegmentBuilder, WrapsUpTo65504Bytes) {
  const auto small = build_xmp_app1_segment(bytes_of("<x/>"));
  ASSERT_TRUE(small);
  // 35 = 2 + 29 signature bytes + 4 packet bytes; likewise 65504 + 29 + 2 = 65535 sets the XMP
  // limit.
  EXPECT_EQ(*small, concat({{0xFF, 0xE1, 0, 35}, bytes_of(kXmpSignature), bytes_of("<x/>")}));

  const auto largest = build_xmp_app1_segment(Bytes(65504, 'x'));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 65537u);
  EXPECT_EQ(*load_u16be(*largest, 2), 65535);
  EXPECT_FALSE(build_xmp_app1_segment(Bytes(65505, 'x')));
}

TEST(ExifIdentifier, NeedsTheTenHeaderBytes) {
  EXPECT_TRUE(has_exif_identifier(exif_app1({})));
  // Nine bytes: the second NUL of the identifier is missing.
  EXPECT_FALSE(has_exif_identifier(Bytes{0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0}));
  EXPECT_FALSE(has_exif_identifier(xmp_app1("<x/>")));
}

TEST(JpegMetadataScan, TakesTheFirstSegmentOfEachKindInTheHeader) {
  const Bytes first_exif = exif_app1(kTiff);
  const Bytes second_exif = exif_app1(TiffBuilder(Endian::big, 8, 0).tiff());
  const Bytes xmp = xmp_app1("<first/>");
  const Bytes jpeg = concat({kSoi,
                             jpeg_segment(0xE0, bytes_of("JFIF")),
                             jpeg_segment(0xE1, bytes_of("other")),
                             first_exif,
                             second_exif,
                             xmp,
                             xmp_app1("<second/>"),
                             kSof0,
                             {0xFF, 0xD9}});
  // The APP1 holding "other" is passed over since it carries neither identifier, and the repeated
  // Exif and XMP segments are ignored once one of each kind has been taken.
  const JpegMetadata found = scan_jpeg_metadata_segments(jpeg);
  EXPECT_EQ(found.exif_segment, first_exif);
  EXPECT_EQ(found.xmp_segment, xmp);
}

TEST(JpegMetadataScan, StopsAtTheFirstFrameOrScanMarker) {
  // Every SOF marker and SOS ends the scan; C4, C8 and CC are left out because they are skipped,
  // as the next test shows. The Exif placed after the marker is never reached, while the XMP
  // before it is kept.
  for (std::uint8_t marker : {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF, 0xDA}) {
    const Bytes jpeg = concat({kSoi, xmp_app1("<x/>"), jpeg_segment(marker, {1, 2, 3}), exif_app1(kTiff)});
    const JpegMetadata found = scan_jpeg_metadata_segments(jpeg);
    EXPECT_FALSE(found.exif_segment) << int(marker);
    EXPECT_TRUE(found.xmp_segment) << int(marker);
  }
}

TEST(JpegMetadataScan, SkipsTablesStandaloneMarkersAndOtherSegments) {
  const Bytes exif = exif_app1(kTiff);
  // D0, D8 and D9 are stepped over as two bytes without a length, so even an EOI does not end the
  // scan, while the FF and 01 markers here are read with a length field and skipped as segments.
  const Bytes jpeg = concat({kSoi,
                             jpeg_segment(0xC4, {1}),
                             jpeg_segment(0xC8, {1}),
                             jpeg_segment(0xCC, {1}),
                             {0xFF, 0xD0},
                             {0xFF, 0xD8},
                             {0xFF, 0xD9},
                             jpeg_segment(0xFF, {1, 2}),
                             jpeg_segment(0x01, {}),
                             exif,
                             kSof0});
  EXPECT_EQ(scan_jpeg_metadata_segments(jpeg).exif_segment, exif);
}

TEST(JpegMetadataScan, EndsAtAnythingMalformedKeepingWhatWasTaken) {
  const Bytes exif = exif_app1(kTiff);
  const Bytes xmp = xmp_app1("<x/>");
  // Segments whose length claims 4,096 bytes more than the file holds.
  Bytes overlong_exif = exif;
  // Adding 0x10 to the high length byte raises the declared length by 4096.
  overlong_exif[2] += 0x10;
  Bytes overlong_xmp = xmp;
  overlong_xmp[2] += 0x10;
  const struct {
    const char* name;
    Bytes jpeg;
    bool exif, xmp;
  } cases[] = {
      {"short", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0}, false, false},
      {"no SOI", concat({{0xFF, 0xD9}, exif}), false, false},
      {"Exif runs past the end", concat({kSoi, overlong_exif, xmp}), false, false},
      {"XMP runs past the end", concat({kSoi, exif, overlong_xmp}), true, false},
      {"no marker byte", concat({kSoi, {0x00}, exif}), false, false},
      {"fill byte before the marker", concat({kSoi, {0xFF}, exif}), false, false},
      {"length below 2", concat({kSoi, {0xFF, 0xE2, 0, 1}, exif}), false, false},
      {"fewer than 4 bytes after", concat({kSoi, exif, jpeg_segment(0xE2, {}), {0xFF, 0xE1, 0}}), true, false},
      {"XMP found before the bad part", concat({kSoi, xmp, {0x00}, exif}), false, true},
  };
  // What was taken before the scan broke off is kept, nothing after it: an overlong Exif hides the
  // XMP behind it, a bad byte after the XMP loses the Exif, and a stray FF before a marker is
  // treated as malformed rather than as fill.
  for (const auto& c : cases) {
    const JpegMetadata found = scan_jpeg_metadata_segments(c.jpeg);
    EXPECT_EQ(found.exif_segment.has_value(), c.exif) << c.name;
    EXPECT_EQ(found.xmp_segment.has_value(), c.xmp) << c.name;
  }
}

TEST(JpegMetadataScan, ComparesTheIdentifierNotTheLength) {
  // A segment too short for the identifier it is followed by is still taken, with its own length.
  const Bytes jpeg = concat({kSoi, {0xFF, 0xE1, 0, 2}, bytes_of({"Exif\0\0", 6}), Bytes(8, 0)});
  // The identifier is compared in the bytes after the length even though the declared length 2
  // covers none of them; the segment taken is only the four bytes that length spans.
  EXPECT_EQ(scan_jpeg_metadata_segments(jpeg).exif_segment, (Bytes{0xFF, 0xE1, 0, 2}));
}

TEST(PngXmp, TakesTheFirstUncompressedWellFormedXmpChunk) {
  const std::string packet = "<x:xmpmeta>\u00e9</x:xmpmeta>";
  // Each chunk ahead of the real packet is passed over for one reason: tEXt instead of iTXt, the
  // compression flag set, a keyword with an extra character, text bytes that are not valid UTF-8,
  // a language tag lacking its NUL, and a chunk that ends right after the keyword.
  const Bytes png = png_file({text_chunk("XML:com.adobe.xmp", "<tEXt/>"), itxt("XML:com.adobe.xmp", "<zipped/>", 1),
                              itxt("XML:com.adobe.xmpX", "<other/>"), itxt("XML:com.adobe.xmp", "\xff\xfe"),
                              png_chunk("iTXt", concat({bytes_of("XML:com.adobe.xmp"), {0, 0, 0}, bytes_of("en")})),
                              png_chunk("iTXt", concat({bytes_of("XML:com.adobe.xmp"), {0}})),
                              itxt("XML:com.adobe.xmp", packet), itxt("XML:com.adobe.xmp", "<later/>")});
  // The packet's non-ASCII character must come through unchanged, and the later chunk is not used.
  EXPECT_EQ(png_xmp_to_app1(png), build_xmp_app1_segment(bytes_of(packet)));
}

TEST(PngXmp, OversizedPacketEndsTheSearch) {
  // An XMP packet too big for one segment stops the search instead of being skipped, so the valid
  // chunk after it is never reached.
  const Bytes png = png_file({itxt("XML:com.adobe.xmp", std::string(65505, 'x')), itxt("XML:com.adobe.xmp", "<x/>")});
  EXPECT_FALSE(png_xmp_to_app1(png));
  const Bytes largest = png_file({itxt("XML:com.adobe.xmp", std::string(65504, 'x'))});
  ASSERT_TRUE(png_xmp_to_app1(largest));
  EXPECT_EQ(*load_u16be(*png_xmp_to_app1(largest), 2), 65535);
}

TEST(PngXmp, WalkEndsAtIendATruncatedChunkOrAForeignFile) {
  const Bytes xmp = itxt("XML:com.adobe.xmp", "<x/>");
  Bytes after_iend = png_file({});
  append_bytes(after_iend, xmp);
  Bytes truncated = png_file({xmp});
  // An empty IEND chunk is 12 bytes (length, type, CRC), so removing 13 also cuts the final CRC
  // byte of the XMP chunk, which must then be ignored.
  truncated.resize(truncated.size() - 12 - 1);  // IEND gone, and the CRC of the XMP chunk cut
  EXPECT_FALSE(png_xmp_to_app1(after_iend));
  EXPECT_FALSE(png_xmp_to_app1(truncated));
  // Only four of the eight signature bytes come before the chunk.
  EXPECT_FALSE(png_xmp_to_app1(concat({{0x89, 'P', 'N', 'G'}, xmp})));
  EXPECT_FALSE(png_xmp_to_app1({}));
}

TEST(PngExif, ExifChunkIsWrappedWithoutItsPrefixAndWithoutChecks) {
  const Bytes with_prefix = png_file({png_chunk("eXIf", concat({bytes_of({"Exif\0\0", 6}), kTiff}))});
  // The six-byte prefix is stripped when present; otherwise the payload, even one that is not
  // TIFF, is wrapped as it stands, and a five-byte partial prefix counts as payload.
  EXPECT_EQ(png_exif_to_app1(with_prefix), build_exif_app1_segment(kTiff));
  const Bytes not_tiff = png_file({png_chunk("eXIf", bytes_of("junk"))});
  EXPECT_EQ(png_exif_to_app1(not_tiff), build_exif_app1_segment(bytes_of("junk")));
  const Bytes prefix_only = png_file({png_chunk("eXIf", bytes_of({"Exif\0", 5}))});
  EXPECT_EQ(png_exif_to_app1(prefix_only), build_exif_app1_segment(bytes_of({"Exif\0", 5})));
}

TEST(PngExif, OversizedExifChunkEndsTheSearch) {
  // 65528 bytes remain after the prefix, one more than an Exif segment holds; the empty result
  // also shows the raw-profile chunk after it is never consulted.
  const Bytes too_big = concat({bytes_of({"Exif\0\0", 6}), Bytes(65528, 1)});
  EXPECT_FALSE(png_exif_to_app1(
      png_file({png_chunk("eXIf", too_big), text_chunk("Raw profile type exif", raw_profile(kTiff))})));
  const Bytes largest = concat({bytes_of({"Exif\0\0", 6}), Bytes(65527, 1)});
  EXPECT_TRUE(png_exif_to_app1(png_file({png_chunk("eXIf", largest)})));
}

TEST(PngExif, RawProfileTextBeforeTheExifChunkWins) {
  const Bytes big_endian = TiffBuilder(Endian::big, 8, 0).tiff();
  // Chunks are tried in file order, so the raw-profile text decides and the eXIf chunk's
  // little-endian TIFF is not used.
  const Bytes png = png_file({text_chunk("Raw profile type exif", raw_profile(big_endian)), png_chunk("eXIf", kTiff)});
  EXPECT_EQ(png_exif_to_app1(png), build_exif_app1_segment(big_endian));
}

TEST(PngExif, RawProfileLayouts) {
  // The expected segment is FF E1, length 16, the identifier and kTiff, 18 bytes in all; the
  // "finished segment" cases feed these 18 bytes back as hex and are taken as they stand unless a
  // trailing byte no longer matches their length field.
  const Bytes segment = *build_exif_app1_segment(kTiff);
  // 14 bytes, so 28 digits; several cases declare 20 for them and still expect the full segment,
  // so a declared count larger than the digits provide is accepted.
  const std::string digits = hex(concat({bytes_of({"Exif\0\0", 6}), kTiff}));
  // The name line may hold "exif" in any case inside a longer line; lines that are not a bare
  // number are skipped before the length line, whose padding may include non-ASCII spaces; non-hex
  // characters and an odd last digit are dropped; at least 8 digits forming a TIFF header are
  // needed.
  const struct {
    const char* name;
    std::string text;
    std::optional<Bytes> expected;
  } cases[] = {
      {"plain", raw_profile(kTiff), segment},
      {"Exif prefix", "exif\n20\n" + digits, segment},
      {"upper-case name, CR LF lines",
       "\r\nRaw EXIF data\r\n  20\r\n" + digits.substr(0, 20) + "\r\n" + digits.substr(20) + "\r\n", segment},
      {"other characters between digits", "exif\n20\n" + digits.substr(0, 7) + " -\t:" + digits.substr(7) + "zz",
       segment},
      {"odd digit dropped", "exif\n20\n" + digits + "f", segment},
      {"lines before the length line", "exif\nsize follows\n12a\n \u3000 20\u00a0 \n" + digits, segment},
      {"empty length line", "exif\n\n" + digits, segment},
      {"name inside a longer line", "x-EXIF-y\n20\n" + digits, segment},
      {"no exif line", "\nraw\n20\n" + digits, std::nullopt},
      {"no length line", "exif\n" + digits, std::nullopt},
      {"fewer than 8 digits", "exif\n3\n49492a", std::nullopt},
      {"not TIFF", "exif\n4\n49492b00", std::nullopt},
      {"TIFF header only", "exif\n4\n49492a00", build_exif_app1_segment(bytes_of({"II*\0", 4}))},
      {"Exif prefix with too little after it", "exif\n9\n457869660000494900", std::nullopt},
      {"finished segment", "exif\n18\n" + hex(segment), segment},
      {"finished segment with a wrong length", "exif\n18\n" + hex(segment) + "00", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each layout must give the same result as a tEXt chunk with the raw-profile keyword and as an
    // iTXt chunk with an arbitrary keyword.
    EXPECT_EQ(png_exif_to_app1(png_file({text_chunk("Raw profile type exif", c.text)})), c.expected) << c.name;
    EXPECT_EQ(png_exif_to_app1(png_file({itxt("any", c.text)})), c.expected) << c.name << " (iTXt)";
  }
}

TEST(PngExif, ChunksThatGiveNothingArePassedOver) {
  const std::string profile = raw_profile(kTiff);
  const Bytes later = text_chunk("k", raw_profile(TiffBuilder(Endian::big, 8, 0).tiff()));
  // Each of these chunks gives no segment, so the scan must continue to the later chunk, whose
  // big-endian TIFF then appears in the result.
  const Bytes passed_over[] = {
      png_chunk("eXIf", {}),
      png_chunk("tEXt", {}),
      png_chunk("tEXt", bytes_of(profile)),  // no keyword terminator
      itxt("k", profile, 1),
      text_chunk("k", "exif\n4\n\xff" + hex(kTiff)),
      text_chunk("k", "exif\n4\n49492a"),
      png_chunk("zTXt", concat({bytes_of("k"), {0, 0}, bytes_of(profile)})),
  };
  for (const Bytes& chunk : passed_over) {
    EXPECT_EQ(png_exif_to_app1(png_file({chunk, later})),
              build_exif_app1_segment(TiffBuilder(Endian::big, 8, 0).tiff()));
  }
  // 65528 decoded bytes that start with a TIFF header exceed the Exif limit by one, so the result
  // is empty rather than truncated.
  EXPECT_FALSE(
      png_exif_to_app1(png_file({text_chunk("k", "exif\n9999\n" + hex(Bytes(65528, 0)).replace(0, 8, "49492a00"))})));
  EXPECT_FALSE(png_exif_to_app1(bytes_of("not a png at all")));
}

TEST(HexDigits, CollectsOnlyAsciiHexDigitsInOrder) {
  std::string digits = "0";
  // Digits are appended to what the string already holds, case is kept, and the bytes of the
  // accented character are skipped like any other non-hex character.
  collect_hex_digits("a1 B2-\u00e9G9fF", digits);
  EXPECT_EQ(digits, "0a1B29fF");
}

TEST(JpegSegmentInsertion, GoesAfterAnApp0OrElseRightAfterSoi) {
  const Bytes app0 = jpeg_segment(0xE0, bytes_of("JFIF"));
  const Bytes app2 = jpeg_segment(0xE2, bytes_of("ICC"));
  const Bytes a = exif_app1(kTiff);
  const Bytes b = xmp_app1("<x/>");
  EXPECT_EQ(insert_jpeg_segment(concat({kSoi, app0, kSof0}), a), concat({kSoi, app0, a, kSof0}));
  // Without an APP0 each insertion lands right after SOI, so inserting a and then b leaves b
  // first.
  const Bytes twice = insert_jpeg_segment(insert_jpeg_segment(concat({kSoi, app2, kSof0}), a), b);
  EXPECT_EQ(twice, concat({kSoi, b, a, app2, kSof0}));
  // Data without a complete SOI comes back unchanged.
  EXPECT_EQ(insert_jpeg_segment({0xFF}, a), Bytes{0xFF});
  EXPECT_EQ(insert_jpeg_segment(kSoi, a), concat({kSoi, a}));
  // An APP0 length beyond the data puts the segment at the end.
  const Bytes long_app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0};
  EXPECT_EQ(insert_jpeg_segment(long_app0, a), concat({long_app0, a}));
}

}  // namespace
}  // namespace tosvik
