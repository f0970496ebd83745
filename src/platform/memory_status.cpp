/*
 * Reads /proc/meminfo and extracts the machine's total and available physical memory in bytes.
 * query_memory_status loads the whole file and hands the text to parse_meminfo. parse_meminfo
 * looks up the MemTotal and MemAvailable lines through meminfo_bytes, and if either is missing or
 * malformed it yields no status at all.
 */
#include "platform/memory_status.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "support/bytes.hpp"

namespace tosvik {
namespace {

// The kB value of the line that starts with `key` (such as "MemTotal:"), in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view key) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // Only the first line that starts with the key counts: that line returns a value or nothing
    // either way, so a later duplicate is never reached.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (ec != std::errc() || end == line.data()) return std::nullopt;
    std::string_view unit(end, line.data() + line.size() - end);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    if (unit != "kB") return std::nullopt;
    // The kB figure is multiplied by 1024, so "MemTotal: 16384 kB" yields 16777216 bytes.
    return checked_mul(kib, 1024);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
  auto total = meminfo_bytes(text, "MemTotal:");
  auto available = meminfo_bytes(text, "MemAvailable:");
  if (!total || !available) return std::nullopt;
  return MemoryStatus{*total, *available};
}

std::optional<MemoryStatus> query_memory_status() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Only bad() rejects the text; reaching end of file alone does not.
  if (file.bad()) return std::nullopt;
  return parse_meminfo(text);
}

}  // namespace tosvik
