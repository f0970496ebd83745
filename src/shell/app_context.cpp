/*
 * Builds the AppContext from the generated config: the configured version text is parsed as a
 * semantic version, and a development build also checks that its server address parses as a URI.
 * The two readers consume from the front of a string_view passed by reference, so
 * parse_semantic_version chains them left to right and then checks what is left.
 */
#include "shell/app_context.hpp"

#include <glib.h>

#include <charconv>

#include <fmt/format.h>

namespace tosvik {
namespace {

bool read_number(std::string_view& text, std::uint64_t& number) {
  const auto end = text.find_first_not_of("0123456789");
  const std::string_view digits = text.substr(0, end);
  // A leading zero is refused unless the number is just "0": "0" passes, "01" fails.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number too large for 64 bits makes from_chars report an error, so it is refused rather than
  // cut short.
  if (error != std::errc() || rest != digits.data() + digits.size()) return false;
  text.remove_prefix(digits.size());
  return true;
}

bool read_dot(std::string_view& text) {
  if (text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  return true;
}

Result<std::optional<std::string>> development_server() {
#ifdef TOSVIK_DEV_SERVER
  const std::string url(config::dev_server_url);
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return fail(fmt::format("development server address {} does not parse", url));
  }
  return std::optional<std::string>(url);
#else
  return std::optional<std::string>();
#endif
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // After the patch number, anything left must start with '-' or '+' and be longer than that sign:
  // "1.2.3-rc" passes, "1.2.3-" and "1.2.3x" fail.
  if (!read_number(rest, version.major) || !read_dot(rest) || !read_number(rest, version.minor) || !read_dot(rest) ||
      !read_number(rest, version.patch) || (!rest.empty() && rest.front() != '-' && rest.front() != '+') ||
      rest.size() == 1) {
    return fail(fmt::format("{} is not a semantic version", text));
  }
  return version;
}

Result<AppContext> build_app_context() {
  auto version = parse_semantic_version(config::identity.version);
  // A bad version stops the build before the server address is checked.
  if (!version) return fail(version.error());
  auto dev_server = development_server();
  if (!dev_server) return fail(dev_server.error());
  // The assets field keeps the address of the table embedded_page_assets returns.
  return AppContext{config::identity,       *version,
                    config::main_window,    &embedded_page_assets(),
                    std::move(*dev_server), config::window_icon_rgba()};
}

Result<AppContext> build_app_context_thread_body() { return build_app_context(); }

}  // namespace tosvik
