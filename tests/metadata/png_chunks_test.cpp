/*
 * Tests the PNG chunk reader, the chunk writer and the metadata splicer against hand-built and
 * real PNG bytes. The module-level fixtures (signature, ihdr, idat, iend, chunk) are concatenated
 * into whole files, and each result is parsed back with parse_png_chunks, so that one parser's CRC
 * check also verifies the writer's output. The tests cover error messages and size limits at their
 * exact boundaries. The last test also runs pngcheck and exiftool on the result when those tools
 * are installed.
 */
#include "metadata/png_chunks.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include "common/image_bytes.hpp"
#include "common/image_fixtures.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;
using testing::text_bytes;

const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk with a correct CRC, unless `crc` is given.
Bytes chunk(const std::string& type, const Bytes& data, std::optional<std::uint32_t> crc = std::nullopt) {
  Bytes out = test::png_chunk(type, data);
  // The last four bytes of a chunk are its big-endian CRC, so overwriting them makes a
  // deliberately wrong checksum.
  if (crc) store_u32(out, out.size() - 4, *crc, Endian::big);
  return out;
}

// Thirteen bytes of data plus 12 bytes of length, type and CRC make this chunk 25 bytes, so
// signature plus IHDR is 33 bytes, the offset used throughout below.
const Bytes ihdr = chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0});
const Bytes iend = chunk("IEND", {});
const Bytes idat = chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0, 0, 0, 2, 0, 1});

std::string type_of(const PngChunkRef& c) { return std::string(c.chunk_type.begin(), c.chunk_type.end()); }

std::vector<std::string> types_of(const std::vector<PngChunkRef>& chunks) {
  std::vector<std::string> types;
  for (const PngChunkRef& c : chunks) {
    types.push_back(type_of(c));
  }
  return types;
}

TEST(ParsePngChunks, ListsEveryChunkUpToIendAndIgnoresTrailingBytes) {
  const Bytes text = text_bytes(std::string("Comment") + '\0' + "hello");
  const Bytes png = concat({signature, ihdr, chunk("tEXt", text), idat, iend, {1, 2, 3, 4, 5}});
  auto chunks = parse_png_chunks(png);
  ASSERT_TRUE(chunks) << chunks.error().message;
  EXPECT_EQ(types_of(*chunks), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
  const PngChunkRef& text_chunk = (*chunks)[1];
  EXPECT_EQ(Bytes(text_chunk.data.begin(), text_chunk.data.end()), text);
  // The parser returns views, not copies: 8 signature bytes, 25 for IHDR, then the tEXt chunk's
  // own length and type (8) put its data at byte 41 of png.
  EXPECT_EQ(text_chunk.data.data(), png.data() + 8 + ihdr.size() + 8);  // a view into the input
  EXPECT_TRUE((*chunks)[3].data.empty());
}

TEST(ParsePngChunks, SkipsTheCrcOfImageDataOnly) {
  // IDAT is accepted with a wrong CRC, while tEXt, IHDR, IEND and lowercase idat are all refused
  // below, so the skip applies only to the exact type "IDAT".
  const Bytes bad_idat = chunk("IDAT", {1, 2, 3}, 0x12345678);
  EXPECT_TRUE(parse_png_chunks(concat({signature, ihdr, bad_idat, iend})));
  const Bytes bad_text = chunk("tEXt", {'a', 0, 'b'}, 0x12345678);
  const Bytes bad_ihdr = chunk("IHDR", Bytes(13, 1), 0);
  Bytes lower_case_idat = chunk("idat", {1}, 0);
  for (const Bytes& png :
       {concat({signature, ihdr, bad_text, idat, iend}), concat({signature, bad_ihdr, idat, iend}),
        concat({signature, ihdr, lower_case_idat, iend}), concat({signature, ihdr, idat, chunk("IEND", {}, 0)})}) {
    auto chunks = parse_png_chunks(png);
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().message, "PNGメタデータのCRCが不正です");
  }
}

TEST(ParsePngChunks, ZeroLengthChunkHasAnEmptyViewAndACrcOverItsType) {
  const Bytes empty = chunk("abCd", {});
  auto chunks = parse_png_chunks(concat({signature, ihdr, empty, iend}));
  ASSERT_TRUE(chunks);
  EXPECT_TRUE((*chunks)[1].data.empty());
  EXPECT_EQ(type_of((*chunks)[1]), "abCd");
}

TEST(ParsePngChunks, AllowsAtMost65536Chunks) {
  const Bytes filler = chunk("tIMe", {7, 0xE8, 1, 1, 0, 0, 0});
  Bytes png = concat({signature, ihdr});
  // With IHDR and IEND, max_png_chunks - 2 fillers give exactly max_png_chunks chunks, and one
  // more filler is refused.
  for (std::size_t i = 0; i < max_png_chunks - 2; ++i) {
    append_bytes(png, filler);
  }
  const Bytes most = concat({png, iend});
  auto chunks = parse_png_chunks(most);
  ASSERT_TRUE(chunks) << chunks.error().message;
  EXPECT_EQ(chunks->size(), max_png_chunks);
  auto too_many = parse_png_chunks(concat({png, filler, iend}));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "PNGチャンク数が多すぎます");
}

TEST(ParsePngChunks, RefusesBrokenFiles) {
  const Bytes base = concat({signature, ihdr});
  // A length field of 0xFFFFFFFF with only two data bytes must be reported as truncated, which
  // shows the length is compared against the remaining input rather than trusted.
  Bytes huge_length = concat({base, text_bytes("\xFF\xFF\xFF\xFFtEXt"), {1, 2}});
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  // The order in which the cases fail fixes the order of the checks: header first, then a missing
  // IEND, then chunk bodies, then the CRC field.
  const Case cases[] = {
      {"empty", {}, "PNGヘッダーが不正です"},
      {"seven bytes", Bytes(signature.begin(), signature.begin() + 7), "PNGヘッダーが不正です"},
      {"wrong signature", concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}, ihdr, iend}), "PNGヘッダーが不正です"},
      {"signature only", signature, "PNG IENDがありません"},
      {"ends after a chunk", concat({base, idat}), "PNG IENDがありません"},
      {"half a chunk header", concat({base, {0, 0, 0, 0, 'I', 'E', 'N'}}), "PNGチャンクが途切れています"},
      {"ends inside the data", concat({base, Bytes(idat.begin(), idat.begin() + 12)}), "PNGチャンクが途切れています"},
      {"length of 4 GiB", huge_length, "PNGチャンクが途切れています"},
      {"ends inside the CRC", concat({base, Bytes(iend.begin(), iend.begin() + 10)}), "PNG CRCが途切れています"},
      {"CRC missing", concat({base, Bytes(iend.begin(), iend.begin() + 8)}), "PNG CRCが途切れています"},
  };
  for (const Case& c : cases) {
    auto chunks = parse_png_chunks(c.data);
    ASSERT_FALSE(chunks) << c.name;
    EXPECT_EQ(chunks.error().message, c.message) << c.name;
  }
}

TEST(AppendPngChunk, WritesLengthTypeDataAndCrc) {
  // The leading 0xAA must survive, so append_png_chunk only appends and never clears the buffer.
  Bytes out = {0xAA};
  ASSERT_TRUE(append_png_chunk(out, fourcc("IEND"), {}));
  EXPECT_EQ(out, (Bytes{0xAA, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  out.clear();
  ASSERT_TRUE(append_png_chunk(out, fourcc("eXIf"), {}));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0x65, 0x58, 0x49, 0x66, 0xCA, 0x79, 0x97, 0x04}));
}

TEST(AppendPngChunk, AcceptsExactly16MiBAndNothingMore) {
  Bytes data(max_png_chunk_data, 0x42);
  Bytes out;
  ASSERT_TRUE(append_png_chunk(out, fourcc("zzZz"), data));
  // 12 bytes of framing are added: length, type and CRC.
  EXPECT_EQ(out.size(), data.size() + 12);
  EXPECT_EQ(*load_u32be(out, 0), max_png_chunk_data);
  auto parsed = parse_png_chunks(concat({signature, out, iend}));
  ASSERT_TRUE(parsed);  // its CRC verifies
  data.push_back(0x42);
  Bytes untouched = {1, 2, 3};
  auto refused = append_png_chunk(untouched, fourcc("zzZz"), data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "メタデータが上限を超えています");
  // A refused chunk leaves the buffer exactly as it was, so no partial write happens on failure.
  EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

// 17 letters plus 5 zero bytes make this prefix 22 bytes long, and the limit test below depends on
// that count.
const Bytes xmp_header = concat({text_bytes("XML:com.adobe.xmp"), Bytes(5, 0)});

TEST(InsertPngMetadataChunks, SplicesColourExifAndXmpAfterIhdr) {
  const Bytes png = concat({signature, ihdr, chunk("iCCP", {'p', 0, 0, 1}), idat, iend});
  const std::vector<PngChunk> kept = {{fourcc("sRGB"), {0}}, {fourcc("gAMA"), {0, 0, 0xB1, 0x8F}}};
  const Bytes exif = testing::exif_with_orientation(6);
  const Bytes xmp = testing::minimal_xmp();
  auto out = insert_png_metadata_chunks(png, kept, exif, xmp);
  ASSERT_TRUE(out) << out.error().message;
  auto chunks = parse_png_chunks(*out);  // every CRC verifies
  ASSERT_TRUE(chunks) << chunks.error().message;
  // Kept chunks go first in their given order, then eXIf, then iTXt, all right after IHDR and
  // ahead of the chunks the PNG already had, such as iCCP.
  EXPECT_EQ(types_of(*chunks),
            (std::vector<std::string>{"IHDR", "sRGB", "gAMA", "eXIf", "iTXt", "iCCP", "IDAT", "IEND"}));
  EXPECT_EQ(Bytes((*chunks)[2].data.begin(), (*chunks)[2].data.end()), kept[1].data);
  EXPECT_EQ(Bytes((*chunks)[3].data.begin(), (*chunks)[3].data.end()), exif);
  EXPECT_EQ(Bytes((*chunks)[4].data.begin(), (*chunks)[4].data.end()), concat({xmp_header, xmp}));
  // Everything after the first 33 bytes (signature and IHDR) is copied unchanged to the end of the
  // output.
  EXPECT_EQ(Bytes(out->end() - static_cast<std::ptrdiff_t>(png.size() - 33), out->end()),
            Bytes(png.begin() + 33, png.end()));
}

TEST(InsertPngMetadataChunks, NothingToAddLeavesThePngAsItIs) {
  const Bytes png = concat({signature, ihdr, idat, iend});
  auto out = insert_png_metadata_chunks(png, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, png);
}

TEST(InsertPngMetadataChunks, EmptyExifStillGetsAChunk) {
  const Bytes png = concat({signature, ihdr, idat, iend});
  auto out = insert_png_metadata_chunks(png, {}, ByteSpan(), std::nullopt);
  ASSERT_TRUE(out);
  // Bytes 33 to 45 are a complete 12-byte eXIf chunk with no data, the same bytes that
  // append_png_chunk writes for an empty eXIf.
  EXPECT_EQ(Bytes(out->begin() + 33, out->begin() + 45),
            (Bytes{0, 0, 0, 0, 0x65, 0x58, 0x49, 0x66, 0xCA, 0x79, 0x97, 0x04}));
  EXPECT_EQ(out->size(), png.size() + 12);
}

TEST(InsertPngMetadataChunks, AppendsToAPngOfExactly33Bytes) {
  const Bytes png = concat({signature, ihdr});
  ASSERT_EQ(png.size(), 33u);
  auto out = insert_png_metadata_chunks(png, {}, std::nullopt, text_bytes("<x/>"));
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 33), png);
  // 12 bytes of chunk framing, the 22-byte XMP prefix and the 4 bytes of "<x/>".
  EXPECT_EQ(out->size(), 33u + 12 + 22 + 4);
}

TEST(InsertPngMetadataChunks, RefusesShortOutputEvenWithNothingToAdd) {
  // Inputs shorter than 33 bytes cannot hold a signature and IHDR, so they are refused even when
  // there is nothing to insert.
  for (const Bytes& png : {Bytes{}, Bytes(32, 0)}) {
    auto out = insert_png_metadata_chunks(png, {}, std::nullopt, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "PNG出力が不正です");
  }
}

TEST(InsertPngMetadataChunks, XmpLimitCoversItsHeader) {
  const Bytes png = concat({signature, ihdr, idat, iend});
  // The XMP limit is the chunk limit minus the 22-byte prefix, so this is the largest XMP that
  // fits and one more byte is refused.
  const Bytes largest(max_png_chunk_data - 22, 'x');
  auto out = insert_png_metadata_chunks(png, {}, std::nullopt, largest);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), png.size() + 12 + max_png_chunk_data);
  const Bytes too_large(max_png_chunk_data - 21, 'x');
  auto refused = insert_png_metadata_chunks(png, {}, std::nullopt, too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "メタデータが上限を超えています");
}

TEST(InsertPngMetadataChunks, OversizedChunksFailBeforeTheOutputIsLookedAt) {
  const Bytes too_large(max_png_chunk_data + 1, 1);
  const std::vector<PngChunk> kept = {{fourcc("sRGB"), {0}}, {fourcc("zTXt"), too_large}};
  // A 5-byte output is not a PNG, yet the size error is reported, so chunk sizes are checked
  // before the output is examined.
  for (auto attempt : {insert_png_metadata_chunks(Bytes(5, 0), kept, std::nullopt, std::nullopt),
                       insert_png_metadata_chunks(Bytes(5, 0), {}, too_large, std::nullopt)}) {
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().message, "メタデータが上限を超えています");
  }
}

Bytes encode_test_png(std::uint32_t width, std::uint32_t height) {
  // The cast widens width before the multiplication so that the product is computed in size_t
  // rather than in 32 bits.
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<std::uint8_t>(i * 13 % 256);
  }
  return testing::encode_png({width, height, SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb, {}, {}});
}

TEST(InsertPngMetadataChunks, RealPngPassesOutsideCheckers) {
  const Bytes png = encode_test_png(24, 16);
  ASSERT_TRUE(parse_png_chunks(png));
  const std::vector<PngChunk> kept = {
      {fourcc("gAMA"), {0, 0, 0xB1, 0x8F}},
      {fourcc("cHRM"), {0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
                        0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x70}}};
  auto out = insert_png_metadata_chunks(png, kept, testing::exif_with_orientation(6), testing::minimal_xmp());
  ASSERT_TRUE(out) << out.error().message;
  auto chunks = parse_png_chunks(*out);
  ASSERT_TRUE(chunks) << chunks.error().message;
  // Index 3 follows IHDR, gAMA and cHRM, so eXIf comes after the kept chunks in a real encoder's
  // file too.
  EXPECT_EQ(types_of(*chunks)[3], "eXIf");

  testing::TempFile file("out.png", *out);
  // The external checks run only when the tool is installed, so without it the test still passes
  // on the parser checks alone.
  if (testing::tool_available("pngcheck")) {
    const auto check = testing::run_command("pngcheck -v " + file.path() + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("No errors detected"), std::string::npos) << check.output;
  }
  if (testing::tool_available("exiftool")) {
    const auto tags = testing::run_command("exiftool -s -s -s -n -Orientation -XMP:Rating " + file.path());
    // With -s -s -s and -n, exiftool prints bare numeric values one per line, here the orientation
    // 6 from the Exif and the rating 4 from the XMP.
    EXPECT_EQ(tags.output, "6\n4\n");
  }
}

}  // namespace
}  // namespace tosvik
