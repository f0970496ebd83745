/*
 * Tests for `read_jpeg_icc_profile` and `insert_jpeg_icc_segments`, run on JPEG byte streams built
 * by hand from small segment helpers. The reader cases cover how ICC chunks are found, how they
 * are put back in order, where the reader stops looking, and which error message each broken file
 * gets. The writer cases cover how a profile is split into APP2 segments placed straight after
 * SOI, what size each segment has, and when the input comes back unchanged. Round trips through
 * the reader, libjpeg-turbo and exiftool confirm that written files still decode and carry the
 * exact profile.
 */
#include "metadata/jpeg_icc.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/image_fixtures.hpp"
#include "common/test_profiles.hpp"
#include "common/test_support.hpp"

namespace tosvik {
namespace {

using testing::concat;
using testing::patterned_bytes;
using testing::text_bytes;

const Bytes soi = {0xFF, 0xD8};
const Bytes eoi = {0xFF, 0xD9};

// The big-endian length counts the two length bytes as well as the payload, so a 6-byte payload
// gets length 8.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker};
  append_u16be(out, static_cast<std::uint16_t>(payload.size() + 2));
  append_bytes(out, payload);
  return out;
}

// The 12-byte signature "ICC_PROFILE\0" is followed by a 1-based sequence number and a total chunk
// count, giving a 14-byte chunk header.
Bytes icc_payload(std::uint8_t sequence, std::uint8_t count, const Bytes& data) {
  Bytes payload = text_bytes(std::string("ICC_PROFILE") + '\0');
  payload.push_back(sequence);
  payload.push_back(count);
  append_bytes(payload, data);
  return payload;
}

Bytes icc_segment(std::uint8_t sequence, std::uint8_t count, const Bytes& data) {
  return segment(0xE2, icc_payload(sequence, count, data));
}

// An SOS with one component and spectral range 0–63, then entropy-coded bytes that include a
// stuffed FF 00, then EOI.
const Bytes scan = concat({segment(0xDA, {1, 1, 0, 0, 0x3F, 0}), {0x12, 0xFF, 0x00, 0x34}, eoi});

// A failed read or a missing profile is recorded as a test failure, and empty bytes are returned
// so the caller's comparison still runs.
Bytes profile_of(const Result<std::optional<Bytes>>& read) {
  EXPECT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read && read->has_value());
  return read && read->has_value() ? **read : Bytes{};
}

// A bare SOI with no EOI reads as no profile. APP2 payloads without the full signature
// ("ICC_PROFIL" is one byte short) are skipped. An ICC payload under APP1 is ignored.
TEST(ReadJpegIccProfile, NoProfileWithoutIccChunks) {
  const Bytes files[] = {
      soi,
      concat({soi, eoi}),
      concat({soi, segment(0xE2, text_bytes("FPXR")), segment(0xE2, text_bytes("ICC_PROFIL")), scan}),
      concat({soi, segment(0xE1, icc_payload(1, 1, {1, 2})), scan}),
  };
  for (const Bytes& file : files) {
    auto read = read_jpeg_icc_profile(file);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->has_value());
  }
}

// Chunk 2 comes first and other segments sit between the chunks, yet the data is joined by
// sequence number: {1,2,3} then {4,5}.
TEST(ReadJpegIccProfile, ReassemblesChunksInSequenceOrder) {
  const Bytes file = concat({soi, segment(0xE0, text_bytes("JFIF")), icc_segment(2, 2, {4, 5}),
                             segment(0xDB, Bytes(65, 1)), icc_segment(1, 2, {1, 2, 3}), scan});
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(file)), (Bytes{1, 2, 3, 4, 5}));
}

// Runs of FF before a marker are fill bytes, and RST3, TEM and a repeated SOI carry no length, so
// none of them ends the search.
TEST(ReadJpegIccProfile, AcceptsFillBytesAndMarkersWithoutLength) {
  const Bytes file =
      concat({soi, {0xFF, 0xFF, 0xFF}, icc_segment(1, 1, {7}), {0xFF, 0xD3, 0xFF, 0x01, 0xFF, 0xD8}, scan});
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(file)), (Bytes{7}));
}

// An ICC segment after SOS or after EOI is never reached.
TEST(ReadJpegIccProfile, IgnoresEverythingAfterTheScanStarts) {
  EXPECT_FALSE(read_jpeg_icc_profile(concat({soi, scan, icc_segment(1, 1, {9})}))->has_value());
  // Bytes after the start of scan are not even looked at.
  const Bytes garbage_after_scan = concat({soi, icc_segment(1, 1, {9}), segment(0xDA, {0}), {0x00, 0x01, 0x02}});
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(garbage_after_scan)), (Bytes{9}));
  EXPECT_FALSE(read_jpeg_icc_profile(concat({soi, eoi, icc_segment(1, 1, {9})}))->has_value());
}

TEST(ReadJpegIccProfile, EmptyChunkDataIsAProfileOfNoBytes) {
  // A single chunk with no data is a present, empty profile, not an absent one.
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(concat({soi, icc_segment(1, 1, {}), scan}))), Bytes{});
}

TEST(ReadJpegIccProfile, RefusesBrokenFilesAndChunkSets) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  // The messages are compared verbatim with the reader's error strings. With "three chunks of
  // two", a sequence repeats, but the count message is what the reader reports. "repeated
  // sequence" has as many chunks as declared and gets the order message. In "chunk header of 13
  // bytes", the 0 completes the signature's NUL and 1 is the sequence, so only the count byte is
  // missing.
  const Case cases[] = {
      {"empty", {}, "JPEGヘッダーが不正です"},
      {"one byte", {0xFF}, "JPEGヘッダーが不正です"},
      {"PNG", {0x89, 'P', 'N', 'G'}, "JPEGヘッダーが不正です"},
      {"no marker prefix", concat({soi, {0x00, 0xE0, 0x00, 0x02}}), "JPEGマーカーが不正です"},
      {"garbage between segments", concat({soi, segment(0xE0, {1}), {0x42}, scan}), "JPEGマーカーが不正です"},
      {"lone prefix at the end", concat({soi, {0xFF}}), "JPEGマーカーが途切れています"},
      {"fill to the end", concat({soi, {0xFF, 0xFF, 0xFF}}), "JPEGマーカーが途切れています"},
      {"no length", concat({soi, {0xFF, 0xE0}}), "JPEGセグメントが途切れています"},
      {"half a length", concat({soi, {0xFF, 0xE0, 0x00}}), "JPEGセグメントが途切れています"},
      {"segment past the end", concat({soi, {0xFF, 0xE0, 0x00, 0x10, 1, 2, 3}}), "JPEGセグメントが途切れています"},
      {"length 1", concat({soi, {0xFF, 0xE2, 0x00, 0x01}}), "JPEGセグメント長が不正です"},
      {"length 0", concat({soi, {0xFF, 0xC0, 0x00, 0x00}}), "JPEGセグメント長が不正です"},
      {"chunk header of 13 bytes", concat({soi, segment(0xE2, concat({text_bytes("ICC_PROFILE"), {0, 1}})), scan}),
       "JPEG ICCヘッダーが途切れています"},
      {"chunk header of 12 bytes", concat({soi, segment(0xE2, concat({text_bytes("ICC_PROFILE"), {0}})), scan}),
       "JPEG ICCヘッダーが途切れています"},
      {"one chunk of two", concat({soi, icc_segment(1, 2, {1}), scan}), "JPEG ICCチャンクが不足・重複しています"},
      {"three chunks of two",
       concat({soi, icc_segment(1, 2, {1}), icc_segment(2, 2, {2}), icc_segment(2, 2, {3}), scan}),
       "JPEG ICCチャンクが不足・重複しています"},
      {"counts disagree", concat({soi, icc_segment(1, 2, {1}), icc_segment(2, 3, {2}), scan}),
       "JPEG ICCチャンクが不足・重複しています"},
      {"count zero", concat({soi, icc_segment(1, 0, {1}), scan}), "JPEG ICCチャンクが不足・重複しています"},
      {"repeated sequence", concat({soi, icc_segment(1, 2, {1}), icc_segment(1, 2, {2}), scan}),
       "JPEG ICC順序が不正です"},
      {"sequence zero", concat({soi, icc_segment(0, 1, {1}), scan}), "JPEG ICC順序が不正です"},
      {"sequence past the count", concat({soi, icc_segment(1, 2, {1}), icc_segment(3, 2, {2}), scan}),
       "JPEG ICC順序が不正です"},
  };
  for (const Case& c : cases) {
    auto read = read_jpeg_icc_profile(c.data);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.message) << c.name;
  }
}

TEST(ReadJpegIccProfile, RefusesMoreThan16MiBOfChunkData) {
  const Bytes full_chunk = icc_segment(1, 1, Bytes(max_jpeg_icc_chunk_data, 0x5A));
  Bytes file = soi;
  // 256 full chunks stay below 16 MiB; the 257th passes it. The size check comes before the
  // count check, whatever the chunks declare.
  for (int i = 0; i < 257; ++i) {
    append_bytes(file, full_chunk);
  }
  append_bytes(file, scan);
  auto read = read_jpeg_icc_profile(file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "ICCが大きすぎます");
}

TEST(InsertJpegIccSegments, WritesOneFullSegmentRightAfterSoi) {
  const Bytes jpeg = concat({soi, segment(0xE0, text_bytes("JFIF")), scan});
  const Bytes profile = patterned_bytes(65519);
  const Bytes out = insert_jpeg_icc_segments(jpeg, profile);
  // Each segment adds 18 bytes: 2 for the marker, 2 for the length and 14 for the chunk header.
  // 65519 bytes of data fill the largest length, 65535 = 65519 + 14 + 2.
  ASSERT_EQ(out.size(), jpeg.size() + profile.size() + 18);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE2}));
  EXPECT_EQ(*load_u16be(out, 4), 65535);
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 20), icc_payload(1, 1, {}));
  EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 20 + 65519), profile);
  // The input follows without its own SOI, so its APP0 now comes after the inserted segment.
  EXPECT_EQ(Bytes(out.begin() + 20 + 65519, out.end()), Bytes(jpeg.begin() + 2, jpeg.end()));
}

TEST(InsertJpegIccSegments, SplitsAProfileOneByteLongerIntoTwoSegments) {
  const Bytes jpeg = concat({soi, scan});
  const Bytes profile = patterned_bytes(65520);
  const Bytes out = insert_jpeg_icc_segments(jpeg, profile);
  // 65520 bytes split into 65519 + 1, with two segments of 18 bytes of overhead each.
  ASSERT_EQ(out.size(), jpeg.size() + profile.size() + 36);
  // SOI (2), marker and length (4), header (14) and the full first chunk give the second segment's
  // offset, 65539.
  const std::size_t second = 2 + 4 + 14 + 65519;
  // Offset 18 is SOI (2) + marker and length (4) + the 12-byte signature, so bytes 18 and 19 are
  // the first segment's sequence and count.
  EXPECT_EQ(out[18], 1);
  EXPECT_EQ(out[19], 2);
  EXPECT_EQ(Bytes(out.begin() + second, out.begin() + second + 2), (Bytes{0xFF, 0xE2}));
  // Length 17 is the 2 length bytes, the 14-byte header and the one remaining byte.
  EXPECT_EQ(*load_u16be(out, second + 2), 2 + 14 + 1);
  EXPECT_EQ(out[second + 16], 2);
  EXPECT_EQ(out[second + 17], 2);
  EXPECT_EQ(out[second + 18], profile.back());
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(out)), profile);
}

// Sequence and count are single bytes, so 255 full segments are the most a profile can use. One
// byte more and the input is returned unchanged.
TEST(InsertJpegIccSegments, FillsAll255SegmentsAndNoMore) {
  const Bytes jpeg = concat({soi, scan});
  const Bytes largest = patterned_bytes(255 * max_jpeg_icc_chunk_data, 7);
  const Bytes out = insert_jpeg_icc_segments(jpeg, largest);
  ASSERT_EQ(out.size(), jpeg.size() + largest.size() + 18 * 255);
  EXPECT_EQ(out[19], 255);
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(out)), largest);

  const Bytes too_large = patterned_bytes(255 * max_jpeg_icc_chunk_data + 1, 7);
  EXPECT_EQ(insert_jpeg_icc_segments(jpeg, too_large), jpeg);
}

TEST(InsertJpegIccSegments, LeavesNonJpegInputAndEmptyProfilesAlone) {
  const Bytes profile = {1, 2, 3};
  // Input that does not begin with SOI comes back as it is, and so does any input when the profile
  // is empty.
  EXPECT_EQ(insert_jpeg_icc_segments(Bytes{}, profile), Bytes{});
  EXPECT_EQ(insert_jpeg_icc_segments(Bytes{0xFF}, profile), Bytes{0xFF});
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(insert_jpeg_icc_segments(png, profile), png);
  const Bytes jpeg = concat({soi, scan});
  EXPECT_EQ(insert_jpeg_icc_segments(jpeg, Bytes{}), jpeg);
  // A bare SOI is enough to write into.
  EXPECT_EQ(profile_of(read_jpeg_icc_profile(insert_jpeg_icc_segments(soi, profile))), profile);
}

// The profile as exiftool reassembles it from the file.
Bytes exiftool_icc_profile(const Bytes& jpeg) {
  testing::TempFile file("profile.jpg", jpeg);
  const auto run = testing::run_command("exiftool -b -ICC_Profile " + file.path());
  EXPECT_EQ(run.status, 0);
  return text_bytes(run.output);
}

TEST(InsertJpegIccSegments, RealJpegKeepsDecodingAndCarriesTheProfile) {
  const Bytes jpeg = testing::encode_test_jpeg(40, 30);
  // A real profile, and one large enough to need three segments.
  const Bytes small = test::srgb_profile_bytes();
  Bytes large = small;
  // Padding with 0x33 to two full chunks plus 1000 bytes forces three segments. The ICC header's
  // first four bytes hold the profile size big-endian, so they are rewritten to match the new
  // length.
  large.resize(2 * max_jpeg_icc_chunk_data + 1000, 0x33);
  store_u32(large, 0, static_cast<std::uint32_t>(large.size()), Endian::big);
  for (const Bytes& profile : {small, large}) {
    const Bytes out = insert_jpeg_icc_segments(jpeg, profile);
    EXPECT_EQ(profile_of(read_jpeg_icc_profile(out)), profile);

    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The libjpeg-turbo calls return 0 on success. A pitch of 0 means width times 3 bytes per RGB
    // row.
    EXPECT_EQ(tjDecompressHeader3(handle, out.data(), out.size(), &width, &height, &subsampling, &colorspace), 0);
    Bytes pixels(40 * 30 * 3);
    EXPECT_EQ(tjDecompress2(handle, out.data(), out.size(), pixels.data(), 40, 0, 30, TJPF_RGB, 0), 0)
        << tjGetErrorStr2(handle);
    tjDestroy(handle);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);

    // The skip happens during the first iteration, so without exiftool the large profile is never
    // decoded or checked.
    if (!testing::tool_available("exiftool")) {
      GTEST_SKIP() << "exiftool is not installed";
    }
    EXPECT_EQ(exiftool_icc_profile(out), profile);
  }
}

}  // namespace
}  // namespace tosvik
