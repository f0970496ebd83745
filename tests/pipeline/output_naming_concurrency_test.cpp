/*
 * Eight threads race to write the same name through one shared Folder in rename mode. The test
 * expects every write to succeed and the folder to end up holding exactly one file per payload, so
 * no writer replaced another's file.
 */
#include "pipeline/output_naming.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tosvik {
namespace {

// Writers racing for one name in rename mode each end up with a file of their own.
TEST(WriteOutputFileConcurrency, RenameGivesEveryWriterItsOwnName) {
  std::string dir = (std::filesystem::temp_directory_path() / "tosvik-race-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the buffer in place, which is why the string's own data is
  // passed.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  constexpr int writers = 8;
  std::vector<std::string> payloads;
  for (int i = 0; i < writers; ++i) payloads.push_back(fmt::format("writer {}", i));
  std::vector<Status> results(writers);
  // One descriptor for every writer, as in a job.
  const auto folder = std::make_shared<const Folder>(Folder::open(dir).value());
  {
    // The jthreads join when the vector leaves this block, so the results are read only after
    // every writer has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i) {
      threads.emplace_back([&, i] {
        ByteSpan data(reinterpret_cast<const std::uint8_t*>(payloads[i].data()), payloads[i].size());
        results[i] = write_output_file(folder, "photo.jpg", data, OverwritePolicy::rename);
      });
    }
  }
  for (const Status& result : results) EXPECT_TRUE(result) << result.error().message;

  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    found.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Set equality shows that no payload was lost and that no file holds anything other than one
  // whole payload.
  EXPECT_EQ(found, std::set<std::string>(payloads.begin(), payloads.end()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tosvik
