#include "shell/page_router.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "shell/page_message.hpp"

namespace tosvik {
namespace {

class PageResponder final : public Responder {
 public:
  PageResponder(std::int64_t id, PageSender send, std::shared_ptr<AppHandle> app)
      : id_(id), send_(std::move(send)), app_(std::move(app)) {}

  void resolve(std::string value_json) override { send_(answer_ok_message(id_, value_json)); }
  void reject(std::string message) override { send_(answer_err_message(id_, message)); }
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
  if (auto* bad = std::get_if<MalformedCall>(&parsed)) {
    if (bad->id) {
      send_(answer_err_message(*bad->id, bad->message));
    } else {
      // Nothing to address an answer to; say so where a developer looks.
      std::fprintf(stderr, "tosvik: %s\n", bad->message.c_str());
    }
    return;
  }
  auto& call = std::get<PageCall>(parsed);
  if (call.command.find('.') != std::string::npos) {
    route_framework_call(call.id, call.command, call.args);
  } else {
    route_command(call.id, std::move(call.command), std::move(call.args));
  }
}

void PageRouter::route_framework_call(std::int64_t id, std::string_view command, const nlohmann::json& args) {
  AnswerFn answer = answer_to(id);
  if (!config::is_framework_command_granted(command)) {
    answer(Answer::rejection(fmt::format("framework command {} is not allowed", command)));
    return;
  }
  const auto dot = command.find('.');
  Plugin* plugin = plugin_for(command.substr(0, dot));
  if (plugin == nullptr || !plugin->handle(command.substr(dot + 1), args, answer)) {
    answer(Answer::rejection(fmt::format("framework command {} is not available", command)));
  }
}

void PageRouter::route_command(std::int64_t id, std::string command, nlohmann::json args) {
  CommandCall call{std::move(command), std::move(args), std::make_unique<PageResponder>(id, send_, app_)};
  if (!handler_ || !handler_(call)) reject_unknown_command(call);
}

Plugin* PageRouter::plugin_for(std::string_view module) const {
  for (Plugin* plugin : plugins_) {
    if (plugin->module() == module) return plugin;
  }
  return nullptr;
}

AnswerFn PageRouter::answer_to(std::int64_t id) const {
  return [id, send = send_](Answer answer) {
    send(answer.ok ? answer_ok_message(id, answer.text) : answer_err_message(id, answer.text));
  };
}

std::string host_port_script() {
  return R"JS((() => {
  const channel = window.webkit.messageHandlers.tosvik;
  const host = {
    send(message) { channel.postMessage(String(message)); },
    onmessage: null,
  };
  Object.defineProperty(window, "__tosvikHost", { value: host, enumerable: false });
})();
)JS";
}

}  // namespace tosvik
