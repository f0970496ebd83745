/*
 * Serialises the page-bound records as JSON text appended to a caller-owned string. Each
 * write_json overload writes its keys in a fixed order and hands each value to a shared helper for
 * unsigned numbers, booleans, strings or string lists. Every string passes through
 * write_json_string: ill-formed UTF-8 is replaced first, then write_escaped adds the quotes and
 * escapes. Nested records reuse the same overloads, as the error entries inside the completion
 * record do.
 */
#include "commands/payload_json.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "support/utf8.hpp"

namespace tosvik {

namespace {

void write_escaped(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // The unsigned copy is needed for the range test: where char is signed, a UTF-8 lead byte such
    // as 0xC3 is negative and would otherwise fall below 0x20.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write_unsigned(std::string& out, std::uint64_t number) {
  // Twenty characters fit the largest uint64, 18446744073709551615, so to_chars cannot run out of
  // room.
  char digits[20];
  auto converted = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, converted.ptr);
}

void write_boolean(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  // Text that is already valid is escaped directly, which avoids the converted copy made by
  // utf8_lossy.
  if (is_valid_utf8(text)) {
    write_escaped(out, text);
  } else {
    write_escaped(out, utf8_lossy(text));
  }
}

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

// Commas go only between elements, so an empty list is written as [].
void write_text_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, list[i]);
  }
  out += ']';
}

void write_json(std::string& out, const ProgressPayload& payload) {
  out += "{\"done\":";
  write_unsigned(out, payload.done);
  out += ",\"total\":";
  write_unsigned(out, payload.total);
  out += ",\"current_file\":";
  write_json_string(out, payload.current_file);
  out += '}';
}

void write_json(std::string& out, const ErrorEntry& entry) {
  out += "{\"file\":";
  write_json_string(out, entry.file);
  out += ",\"reason\":";
  write_json_string(out, entry.reason);
  out += '}';
}

void write_json(std::string& out, const CompletePayload& payload) {
  out += "{\"cancelled\":";
  write_boolean(out, payload.cancelled);
  out += ",\"done\":";
  write_unsigned(out, payload.done);
  out += ",\"skipped\":";
  write_unsigned(out, payload.skipped);
  // The error entries are objects, so they are written through write_json(ErrorEntry) rather than
  // write_text_list.
  out += ",\"errors\":[";
  for (std::size_t i = 0; i < payload.errors.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, payload.errors[i]);
  }
  out += "],\"elapsed_ms\":";
  write_unsigned(out, payload.elapsed_ms);
  out += ",\"adobe_rgb_count\":";
  write_unsigned(out, payload.adobe_rgb_count);
  out += '}';
}

// heic_count is written as a separate number next to the file list.
void write_json(std::string& out, const ExpandResult& result) {
  out += "{\"files\":";
  write_text_list(out, result.files);
  out += ",\"heic_count\":";
  write_unsigned(out, result.heic_count);
  out += '}';
}

void write_json(std::string& out, const ConflictReport& report) {
  out += "{\"count\":";
  write_unsigned(out, report.count);
  out += ",\"examples\":";
  write_text_list(out, report.examples);
  out += '}';
}

// Only the core count is sent; the record's text is {"cpu_cores":N}.
void write_json(std::string& out, const SystemInfo& info) {
  out += "{\"cpu_cores\":";
  write_unsigned(out, info.cpu_cores);
  out += '}';
}

void write_json(std::string& out, const ColorProfileReport& report) {
  out += "{\"cmyk_files\":";
  write_text_list(out, report.cmyk_files);
  out += ",\"untagged_rgb_files\":";
  write_text_list(out, report.untagged_rgb_files);
  out += ",\"invalid_profile_files\":";
  write_text_list(out, report.invalid_profile_files);
  out += '}';
}

}  // namespace tosvik
