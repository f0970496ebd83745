/*
 * Splits '/'-separated byte paths into components, derives a file name and a parent from them,
 * joins paths, and reads file-name extensions under the header's two rules. Both path readers go
 * through split_components, so "a//b/./c/" and "a/b/c" give the same name and the same parent.
 */
#include "support/file_names.hpp"

#include <vector>

#include "support/utf8.hpp"

namespace tosvik {

namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

// Empty pieces from doubled or trailing slashes are dropped, and "." survives only as the first
// piece of an unrooted path: "./a/./b/" gives ".", "a", "b", while "/./a" gives only "a". ".." is
// always kept.
Components split_components(std::string_view path) {
  Components c;
  c.rooted = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    bool leading_dot = first && !c.rooted && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) c.parts.push_back(part);
    first = false;
    i = end + 1;
  }
  return c;
}

}  // namespace

std::optional<std::string> path_file_name(std::string_view path) {
  Components c = split_components(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  // Refuses "a/.." and also a lone ".", whose kept leading dot is its only component.
  if (last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> path_parent(std::string_view path) {
  Components c = split_components(path);
  if (c.parts.empty()) return std::nullopt;
  // Traced: "/a" gives "/", "a/b" gives "a", and "./a" gives ".".
  std::string parent = c.rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < c.parts.size(); ++i) {
    if (i > 0) parent += '/';
    parent += c.parts[i];
  }
  return parent;
}

std::string path_join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  // No doubled separator: "dir/" joined with "x" gives "dir/x".
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::optional<std::string_view> raw_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view file_stem(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

namespace {

std::optional<std::string> valid_raw_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  auto ext = raw_extension(*name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  return std::string(*ext);
}

}  // namespace

std::string dispatch_extension(std::string_view path) {
  auto ext = valid_raw_extension(path);
  return ext ? unicode_lowercase(*ext) : std::string();
}

std::optional<std::string> stem_suffix_extension(std::string_view file_name) {
  auto ext = raw_extension(file_name);
  // Unlike dispatch_extension, the empty extension of "a." counts as none here.
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return std::nullopt;
  return ascii_lowercase(*ext);
}

}  // namespace tosvik
