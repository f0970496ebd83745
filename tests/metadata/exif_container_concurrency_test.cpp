// Workers read and rebuild EXIF at the same time; every one gets the same result.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "metadata/jpeg_app1.hpp"
#include "metadata/tiff_builder.hpp"

namespace tosvik {
namespace {

using test::long_entry;
using test::short_entry;
using test::TiffBuilder;
using test::TiffEntry;

// A TIFF too large for one segment, so that both reading and rewriting run.
Bytes large_tiff() {
  TiffBuilder b(Endian::little, 80000);
  b.ifd(8, {long_entry(0x0100, 10), long_entry(0x0111, 1000), TiffEntry{0x010F, 2, 7, 300, {}},
            long_entry(0x0117, 79000), long_entry(0x8769, 200), long_entry(0x8825, 400)});
  b.ifd(200, {long_entry(0xA002, 10), TiffEntry{0x9286, 7, 40, 500, {}}});
  b.ifd(400, {TiffEntry{0x0001, 2, 2, 0, {{'N', 0, 0, 0}}}});
  b.bytes(300, Bytes{'T', 'o', 's', 'v', 'i', 'k', 0}).fill(500, 40, 'c');
  return b.tiff();
}

TEST(ExifFromContainerConcurrency, WorkersGetTheSameSegment) {
  const Bytes tiff = large_tiff();
  const auto expected = exif_app1_from_container(tiff).value_or(std::nullopt);
  ASSERT_TRUE(expected);
  std::vector<std::optional<Bytes>> results(8);
  {
    std::vector<std::jthread> workers;
    for (auto& result : results) {
      workers.emplace_back([&] {
        for (int i = 0; i < 20; ++i) result = exif_app1_from_container(tiff).value_or(std::nullopt);
      });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tosvik
