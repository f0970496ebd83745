/*
 * Sorts input files into CMYK, untagged-RGB and invalid-profile lists, reserving memory from the
 * process budget for each file. JPEGs are classified from their header alone. Other formats are
 * read whole. Any error puts the file in the invalid list.
 */
#include "pipeline/color_profile_scan.hpp"

#include "codecs/image_file.hpp"
#include "codecs/input_formats.hpp"
#include "metadata/jpeg_header.hpp"
#include "pipeline/process_state.hpp"
#include "platform/files.hpp"
#include "support/byte_stream.hpp"

namespace tosvik {
namespace {

constexpr std::size_t kHeaderReadBuffer = 8192;

// Reads only the JPEG header, through an 8 KiB buffer over the opened file's descriptor, so the
// scan data is never loaded.
Result<Bytes> read_jpeg_header_of(const std::string& path) {
  auto file = ImageFile::open(path);
  if (!file) return fail(file.error());
  FileDescriptorStream raw(fileno(file->stream()));
  BufferedByteStream buffered(raw, kHeaderReadBuffer);
  return read_jpeg_header(buffered);
}

// A CMYK header settles the class. Otherwise classify_color_data gets just the header bytes
// instead of the whole file.
Result<ProfileClass> classify_jpeg_file(const std::string& path) {
  auto header = read_jpeg_header_of(path);
  if (!header) return fail(header.error());
  auto cmyk = jpeg_header_is_cmyk(*header);
  if (!cmyk) return fail(cmyk.error());
  if (*cmyk) return ProfileClass::cmyk;
  return classify_color_data(path, *header);
}

Result<ProfileClass> classify_whole_file(const std::string& path) {
  auto data = read_input_file(path);
  if (!data) return fail(data.error());
  return classify_color_data(path, *data);
}

}  // namespace

// The reservation stays held until return, covering the read. A refused reservation and any
// classification error both count as invalid.
ProfileClass classify_color_file(MemoryBudget& budget, const std::string& path) {
  auto reservation = reserve_file_memory(budget, path);
  if (!reservation) return ProfileClass::invalid;
  auto found = input_format_of(path).kind == InputKind::jpeg ? classify_jpeg_file(path) : classify_whole_file(path);
  return found.value_or(ProfileClass::invalid);
}

// Tagged RGB files land in no list; only the three problem classes are reported.
ColorProfileReport classify_color_profiles(const std::vector<std::string>& files) {
  init_memory_budget();
  ColorProfileReport report;
  for (const std::string& path : files) {
    switch (classify_color_file(process_memory_budget(), path)) {
      case ProfileClass::cmyk: report.cmyk_files.push_back(path); break;
      case ProfileClass::untagged: report.untagged_rgb_files.push_back(path); break;
      case ProfileClass::invalid: report.invalid_profile_files.push_back(path); break;
      case ProfileClass::rgb: break;
    }
  }
  return report;
}

}  // namespace tosvik
