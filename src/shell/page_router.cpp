#include "shell/page_router.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commands/page_message.hpp"
#include "commands/payload_json.hpp"
#include "config/app_config.hpp"

namespace tosvik {
namespace {

class PageResponder final : public Responder {
 public:
  PageResponder(std::int64_t id, PageSender send, std::shared_ptr<AppHandle> app)
      : id_(id), send_(std::move(send)), app_(std::move(app)) {}

  void answer(Answer answer) override { send_(answer_message(id_, answer)); }
  std::shared_ptr<AppHandle> app() const override { return app_; }

 private:
  std::int64_t id_;
  PageSender send_;
  std::shared_ptr<AppHandle> app_;
};

}  // namespace

PageRouter::PageRouter(std::vector<Plugin*> plugins, CommandHandler handler, std::shared_ptr<AppHandle> app,
                       PageSender send)
    : plugins_(std::move(plugins)), handler_(std::move(handler)), app_(std::move(app)), send_(std::move(send)) {}

void PageRouter::receive(std::string_view message) {
  auto parsed = parse_page_call(message);
  // A message that does not parse is answered with an error at once; its id may be empty when none
  // could be read.
  if (auto* bad = std::get_if<MalformedCall>(&parsed)) return send_(answer_err_message(bad->id, bad->message));
  auto& call = std::get<PageCall>(parsed);
  // A dot anywhere in the name marks a framework call, so a back-end command can never hold one.
  if (call.command.find('.') != std::string::npos) {
    route_framework_call(call.id, std::move(call.command), std::move(call.args));
  } else {
    route_command(call.id, std::move(call.command), std::move(call.args));
  }
}

void PageRouter::route_framework_call(std::int64_t id, std::string command, nlohmann::json args) {
  // The grant is checked on the full name before any plugin is looked up, so a refused call
  // reaches no plugin.
  if (!config::is_framework_command_granted(command)) {
    return answer_call(responder_for(id), fail(fmt::format("framework command {} is not allowed", command)));
  }
  const auto dot = command.find('.');
  Plugin* plugin = plugin_for(std::string_view(command).substr(0, dot));
  // The name is split at the first dot: "store.get" goes to the plugin whose module is "store", as
  // the command "get".
  CommandCall call{command.substr(dot + 1), std::move(args), responder_for(id)};
  if (plugin == nullptr || !plugin->handle(call)) {
    answer_call(std::move(call.responder), fail(fmt::format("framework command {} is not available", command)));
  }
}

void PageRouter::route_command(std::int64_t id, std::string command, nlohmann::json args) {
  CommandCall call{std::move(command), std::move(args), responder_for(id)};
  // An absent handler, or one that declines, leaves the call with its unanswered responder to
  // reject_unknown_command.
  if (!handler_ || !handler_(call)) reject_unknown_command(call);
}

Plugin* PageRouter::plugin_for(std::string_view module) const {
  // When two plugins share a module name, the first one in the list wins.
  for (Plugin* plugin : plugins_) {
    if (plugin->module() == module) return plugin;
  }
  return nullptr;
}

std::unique_ptr<Responder> PageRouter::responder_for(std::int64_t id) const {
  return std::make_unique<PageResponder>(id, send_, app_);
}

namespace {

bool is_default_port(std::string_view scheme, int port) {
  return (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
}

// An expression that holds on a page of `own` alone. It reads only the location's members,
// which no page can redefine, and compares with ===, which no page can change.
std::string own_page_test(const OwnOrigins& own) {
  std::string out = "(false";
  for (const std::string& origin : own) {
    out += R"(||location.protocol+"//"+location.host===)";
    write_json_string(out, origin);
  }
  return out + ")";
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> origin;
  if (host != nullptr && *host != '\0') {
    // The location spells an IPv6 host in brackets.
    const bool bracketed = std::string_view(host).find(':') != std::string_view::npos;
    origin = fmt::format("{}://{}", g_uri_get_scheme(uri), bracketed ? fmt::format("[{}]", host) : std::string(host));
    // GLib gives -1 when the address names no port, which the positive test skips.
    const int port = g_uri_get_port(uri);
    if (port > 0 && !is_default_port(g_uri_get_scheme(uri), port)) *origin += fmt::format(":{}", port);
  }
  g_uri_unref(uri);
  return origin;
}

bool is_own_page_address(std::string_view url, const OwnOrigins& own) {
  const auto origin = origin_of(url);
  return origin && std::ranges::find(own, *origin) != own.end();
}

bool bypasses_answer_check(std::string_view url, bool is_redirect, const OwnOrigins& own) {
  if (is_redirect && is_own_page_address(url, own)) return true;
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  // The scheme is compared without regard to case, so ABOUT:blank counts as well.
  const bool blank = g_ascii_strcasecmp(g_uri_get_scheme(uri), "about") == 0 &&
                     std::string_view(g_uri_get_path(uri)) == "blank";
  g_uri_unref(uri);
  return blank;
}

std::string host_port_script(std::string_view secret, const OwnOrigins& own) {
  // Every frame can reach the message handler, but only this script knows the secret. It keeps
  // the post function and String as they are before any page script runs, so that no page can
  // catch the secret on its way out.
  return fmt::format(R"JS((() => {{
  if (!{}) return;
  const channel = window.webkit.messageHandlers.tosvik;
  const post = channel.postMessage.bind(channel);
  const text = String;
  const secret = {};
  const host = {{
    send(message) {{ post(secret + text(message)); }},
    onmessage: null,
  }};
  Object.defineProperty(window, "__tosvikHost", {{ value: host, enumerable: false }});
}})();
)JS",
                     own_page_test(own), json_string(secret));
}

std::optional<std::string_view> call_from_host_port(std::string_view posted, std::string_view secret) {
  // An empty secret matches nothing; with secret "k1" the posted "k1{"id":1}" yields "{"id":1}".
  if (secret.empty() || !posted.starts_with(secret)) return std::nullopt;
  return posted.substr(secret.size());
}

std::string script_delivering(std::string_view message, const OwnOrigins& own) {
  // The message travels as a JSON string literal, which is also a valid script string literal.
  std::string out = own_page_test(own);
  // Each step is guarded, so a page without the host object or without a receiver drops the
  // message silently.
  out += "&&window.__tosvikHost&&window.__tosvikHost.onmessage&&window.__tosvikHost.onmessage(";
  write_json_string(out, message);
  out += ");";
  return out;
}

}  // namespace tosvik
