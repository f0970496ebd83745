#pragma once
// Routes each message of the page: the back end's commands to the one command handler, the
// framework's "<module>.<command>" calls through the permission check to their plugin. Every
// call gets exactly one answer; bad input gets a clear rejection and changes nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/plugin.hpp"

namespace tosvik {

using CommandHandler = std::function<bool(CommandCall&)>;

// Sends one message text to the page; safe to call from any thread.
using PageSender = std::function<void(std::string message)>;

class PageRouter {
 public:
  PageRouter(std::vector<Plugin*> plugins, CommandHandler handler, std::shared_ptr<AppHandle> app, PageSender send);

  void receive(std::string_view message);

 private:
  void route_framework_call(std::int64_t id, std::string command, nlohmann::json args);
  void route_command(std::int64_t id, std::string command, nlohmann::json args);
  Plugin* plugin_for(std::string_view module) const;
  std::unique_ptr<Responder> responder_for(std::int64_t id) const;

  std::vector<Plugin*> plugins_;
  CommandHandler handler_;
  std::shared_ptr<AppHandle> app_;
  PageSender send_;
};

// The origins whose pages are the application's own, each "scheme://host[:port]" as a page's
// location spells it. Only these pages may use the bridge.
using OwnOrigins = std::vector<std::string>;

// The origin of `url` in that spelling (default ports left out), or nothing when `url` does not
// parse or has no host.
std::optional<std::string> origin_of(std::string_view url);

// Whether `url` addresses a page of one of `own`.
bool is_own_page_address(std::string_view url, const OwnOrigins& own);

// Whether a navigation to `url` must be refused before it starts, since no answer of it would
// pass the window's check of the main frame's answers: about:blank has no answer, and WebKit
// loads a page of `own` that a redirect leads to without one. Our own pages are served without
// redirects, so a redirect onto them always comes from elsewhere.
bool bypasses_answer_check(std::string_view url, bool is_redirect, const OwnOrigins& own);

// The page's side of the bridge, put into the main frame before its own scripts run. It sets
// itself up only on a page of `own`, and prefixes every call it posts with `secret`, which no
// other frame can learn.
std::string host_port_script(std::string_view secret, const OwnOrigins& own);

// The call in a posted message: the text after the host port's secret, or nothing when the
// message does not start with it (it was not posted by the host port).
std::optional<std::string_view> call_from_host_port(std::string_view posted, std::string_view secret);

// A script that hands `message` to the page's receiver, if the page is one of `own` and has
// set one.
std::string script_delivering(std::string_view message, const OwnOrigins& own);

}  // namespace tosvik
