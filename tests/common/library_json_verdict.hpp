#pragma once
// What the JSON library itself makes of a text, with the call reader's bounds counted on its
// events as it meets them: the verdict that the call reader's own look at the text must reach.
// The tests and the call reader's fuzz target hold the two to it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tosvik::testing {

// Counts the values and the nesting of a plain parse, and stops at the first bound broken.
class LibraryEventCounter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit LibraryEventCounter(std::size_t text_size) : text_size_(text_size), limit_(1024 + text_size / 8) {}

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& error) override {
    if (error.id == 406) overflowing_number = {position - token.size(), token.size()};
    return false;
  }

  std::optional<std::string> broken_bound;
  // Where the number too large for a double that stopped the parse stands: offset, length.
  std::optional<std::pair<std::size_t, std::size_t>> overflowing_number;

 private:
  bool count() {
    if (values_ == limit_) {
      broken_bound = fmt::format("more than {} values in {} bytes", limit_, text_size_);
      return false;
    }
    ++values_;
    return true;
  }
  bool open() {
    if (!count()) return false;
    if (depth_ == 64) {
      broken_bound = "nested deeper than 64 levels";
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t text_size_;
  std::size_t limit_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
};

// "JSON", "not JSON" or the first bound broken, as the library's own parse finds it, save for
// two things that the call reader reads otherwise on purpose. A number too large for a double,
// which the library refuses, is JSON: it is masked as a zero of its length (at the place the
// library names) and the parse run again. A NUL byte, where the library takes the text to end,
// is no JSON.
inline std::string library_json_verdict(std::string_view text) {
  std::string masked(text);
  while (true) {
    LibraryEventCounter events(text.size());
    const bool is_json = nlohmann::json::sax_parse(masked, &events, nlohmann::json::input_format_t::json, true);
    if (events.broken_bound) return *events.broken_bound;
    if (const auto number = events.overflowing_number) {
      masked.replace(number->first, number->second, std::string(number->second, '0').replace(1, 1, "e"));
      continue;
    }
    return is_json && text.find('\0') == std::string_view::npos ? "JSON" : "not JSON";
  }
}

}  // namespace tosvik::testing
