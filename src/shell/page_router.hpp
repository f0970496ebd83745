#pragma once
// Routes each message of the page: the back end's commands to the one command handler, the
// framework's "<module>.<command>" calls through the permission check to their plugin. Every
// call gets exactly one answer; bad input gets a clear rejection and changes nothing.

#include <functional>
#include <memory>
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
  PageRouter(std::vector<Plugin*> plugins, CommandHandler handler, std::shared_ptr<AppHandle> app,
             PageSender send);

  void receive(std::string_view message);

 private:
  void route_framework_call(std::int64_t id, std::string_view command, const nlohmann::json& args);
  void route_command(std::int64_t id, std::string command, nlohmann::json args);
  Plugin* plugin_for(std::string_view module) const;
  AnswerFn answer_to(std::int64_t id) const;

  std::vector<Plugin*> plugins_;
  CommandHandler handler_;
  std::shared_ptr<AppHandle> app_;
  PageSender send_;
};

// The page's side of the bridge, put into every page before its own scripts run.
std::string host_port_script();

}  // namespace tosvik
