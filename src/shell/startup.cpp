/*
 * Assembles the application from the settings store, dialog and shell plugins plus the command
 * handler, builds its context on a separate large-stack thread, and only then hands that context
 * to the window run.
 */
#include "shell/startup.hpp"

#include "commands/dispatcher.hpp"
#include "platform/processors.hpp"
#include "shell/application.hpp"
#include "shell/native_plugins.hpp"
#include "shell/settings_store.hpp"

namespace tosvik {

void run() {
  // Fixed here, before any work, for the whole process.
  (void)data_parallel_pool_size();

  Application app;
  app.plugin(std::make_unique<SettingsStorePlugin>())
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ShellPlugin>())
      .invoke_handler(&invoke_handler);

  const AppContext context = build_context_on_large_stack(&build_app_context_thread_body);
  app.run(context);
}

}  // namespace tosvik
