#pragma once
// The application builder: plugins in the order they are added, the one command handler, and
// running the window the context describes until it closes.

#include <memory>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/page_router.hpp"
#include "shell/plugin.hpp"

namespace tosvik {

class Application {
 public:
  Application& plugin(std::unique_ptr<Plugin> plugin);
  Application& invoke_handler(CommandHandler handler);

  // Opens the window, runs the event loop until the window closes, cancels a running job and
  // waits for its end, and returns 0. A failure to start the event loop is fatal.
  int run(const AppContext& context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

}  // namespace tosvik
