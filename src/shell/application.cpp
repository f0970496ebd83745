#include "shell/application.hpp"

#include <chrono>

#include "pipeline/job_slot.hpp"
#include "platform/files.hpp"
#include "shell/native_plugins.hpp"
#include "shell/startup.hpp"
#include "shell/window.hpp"

namespace tosvik {
namespace {

// Long enough for the files a cancelled job has in work to be finished; a job stuck beyond it
// does not keep a process without a window alive.
constexpr std::chrono::seconds kJobEndWait{60};

}  // namespace

Application& Application::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Application& Application::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

int Application::run(const AppContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running the application: no display to open the window on");
  register_asset_scheme(*context.assets);

  // The framework's own modules come after the added plugins.
  WindowPlugin window_commands;
  AppInfoPlugin app_info(context);
  std::vector<Plugin*> plugins;
  for (const auto& plugin : plugins_) plugins.push_back(plugin.get());
  plugins.push_back(&window_commands);
  plugins.push_back(&app_info);

  Window window(context, plugins, handler_);
  window.open();
  gtk_main();
  // The window is gone, but a job may still be writing: it is cancelled, and the process goes
  // on until the files in work are complete, where an exit now would cut them off. A job
  // stuck beyond the wait has its temporary files taken away.
  if (!stop_running_job(kJobEndWait)) abandon_unfinished_writes();
  return 0;
}

}  // namespace tosvik
