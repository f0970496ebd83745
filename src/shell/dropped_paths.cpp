/*
 * Turns a text/uri-list into local file paths: the text is cut at each LF, each line is trimmed of
 * spaces, tabs and CR, blank and '#' lines are skipped, and every other line is converted by GLib,
 * keeping only file URIs of this host.
 */
#include "shell/dropped_paths.hpp"

#include <glib.h>

namespace tosvik {
namespace {

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

// A file URI of another host names no file here.
bool is_this_host(const gchar* host) {
  return host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
}

void add_path(std::vector<std::string>& paths, std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  gchar* filename = g_filename_from_uri(text.c_str(), &host, nullptr);
  // A URI that is not a file URI, or does not parse, gives no filename and is left out.
  if (filename != nullptr && is_this_host(host)) paths.emplace_back(filename);
  g_free(host);
  g_free(filename);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    const std::string_view line = trimmed(uri_list.substr(0, end));
    // A last line without a newline takes the rest of the text.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    add_path(paths, line);
  }
  return paths;
}

}  // namespace tosvik
