#include "codecs/input_formats.hpp"

#include <gtest/gtest.h>

#include "common/image_fixtures.hpp"
#include "common/untrusted_files.hpp"
#include "metadata/fourcc.hpp"

namespace tosvik {
namespace {

TEST(InputFormatOf, TheExtensionChoosesOneEntryForEveryStep) {
  struct Case {
    const char* path;
    InputKind kind;
  } cases[] = {
      {"/a/photo.JPG", InputKind::jpeg},
      {"/a/photo.Jpeg", InputKind::jpeg},
      {"p.png", InputKind::png},
      {"scan.tif", InputKind::tiff},
      {"/a/b.TIFF/", InputKind::tiff},
      {"rel.WebP", InputKind::webp},
      {"x.avif", InputKind::avif},
      {"x.HEIC", InputKind::heif},
      {"x.heif", InputKind::heif},
      {"photo.jpg.png", InputKind::png},
      {"/a/archive.tar.gz", InputKind::other},
      {"/a/.png", InputKind::other},   // only dot first
      {"/a/name.", InputKind::other},  // trailing dot
      {"/a/noext", InputKind::other},
      {"/a/..", InputKind::other},
      {"/", InputKind::other},
      {"", InputKind::other},
      {"/a/b.\xFF", InputKind::other},  // invalid UTF-8
      {"/a/b.\xC3\x84", InputKind::other},
      {"a.jpe", InputKind::other},
      {"a.bmp", InputKind::other},
      // Only the Kelvin sign lower-cases onto an ASCII letter, and no extension holds a k; the
      // dotted capital I becomes i and a combining dot.
      {"a.T\xC4\xB0"
       "F",
       InputKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(input_format_of(c.path).kind, c.kind) << c.path;
}

TEST(PngHasXmpChunk, NeedsTheKeywordAndItsTerminator) {
  const std::string keyword("XML:com.adobe.xmp\0", 18);
  const Bytes with_zero(keyword.begin(), keyword.end());
  Bytes without_zero(keyword.begin(), keyword.end() - 1);
  without_zero.push_back('x');
  const Bytes short_data(keyword.begin(), keyword.end() - 1);
  auto list = [](const FourCC& type, const Bytes& data) {
    return std::vector<PngChunkRef>{{fourcc("IHDR"), {}}, {type, ByteSpan(data)}};
  };
  EXPECT_TRUE(png_has_xmp_chunk(list(fourcc("iTXt"), with_zero)));
  EXPECT_FALSE(png_has_xmp_chunk(list(fourcc("iTXt"), without_zero)));
  EXPECT_FALSE(png_has_xmp_chunk(list(fourcc("iTXt"), short_data)));
  EXPECT_FALSE(png_has_xmp_chunk(list(fourcc("tEXt"), with_zero)));
  EXPECT_FALSE(png_has_xmp_chunk({}));
}

TEST(DecodeTiff, ErrorsCarryTheirPrefixes) {
  auto missing = decode_tiff(testing::temp_dir() + "/vanished.tif");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "TIFF を開けません: No such file or directory (os error 2)");
  auto directory = decode_tiff(testing::temp_dir());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "TIFF を開けません: Is a directory (os error 21)");
  // A file swapped for a pipe or a device after it was read is refused, not waited for.
  testing::HangGuard guard;
  for (const auto& input : testing::non_regular_inputs("decode-tiff")) {
    SCOPED_TRACE(input.what);
    auto swapped = decode_tiff(input.path);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message, "TIFF を開けません: " + testing::kNotRegularText);
  }
  auto damaged = decode_tiff(testing::write_temp_file("damaged.tif", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message.starts_with("TIFF のデコードに失敗しました: ")) << damaged.error().message;
  // The content decides the decoder, the extension only when the content is not recognised.
  const Bytes png = testing::encode_png({4, 3, 2, 8, Bytes(36, 90), {}, {}});
  auto png_inside = decode_tiff(testing::write_temp_file("png-inside.tif", png));
  ASSERT_TRUE(png_inside) << png_inside.error().message;
  EXPECT_EQ(png_inside->layout, PixelLayout::rgb8);
}

}  // namespace
}  // namespace tosvik
