#pragma once
// Writing records for the page: compact JSON objects, keys in declaration order, appended to a
// growing buffer. Text is written in UTF-8 with only the quotation mark, the backslash and
// control characters escaped, so file names in any script arrive as they are.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/job_records.hpp"

namespace tosvik {

// `text` as a JSON string. Ill-formed UTF-8 (possible in file names) is written as U+FFFD so
// that the result is always valid JSON.
void write_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);
// `list` as a JSON array of strings.
void write_text_list(std::string& out, const std::vector<std::string>& list);

void write_json(std::string& out, const ProgressPayload& payload);
void write_json(std::string& out, const ErrorEntry& entry);
void write_json(std::string& out, const CompletePayload& payload);
void write_json(std::string& out, const ExpandResult& result);
void write_json(std::string& out, const ConflictReport& report);
void write_json(std::string& out, const SystemInfo& info);
void write_json(std::string& out, const ColorProfileReport& report);

}  // namespace tosvik
