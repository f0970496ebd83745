#pragma once
// The one window: a GTK window holding the web view that shows the page, the bridge between
// page and back end, the embedded-asset scheme and the window's drag and drop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_router.hpp"

namespace tosvik {

class Window {
 public:
  Window(const AppContext& context, std::vector<Plugin*> plugins, CommandHandler handler);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  PageChannel& channel() { return *channel_; }

  // Shows the window and loads the page.
  void open();

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void add_page_scripts(WebKitUserContentManager* content, const std::vector<Plugin*>& plugins);
  std::string start_url() const;

  const AppContext& context_;
  const OwnOrigins own_origins_;
  const std::string host_secret_;
  bool showing_own_page_ = false;  // the main frame's last committed page is one of ours
  std::shared_ptr<PageChannel> channel_;
  std::unique_ptr<PageRouter> router_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The scheme the embedded assets are served under.
inline constexpr const char* asset_scheme = "tosvik";

// Registers the asset scheme with the default web context, secure and CORS-enabled. Call once
// before the first web view is made.
void register_asset_scheme(const AssetTable& assets);

// Turns GTK's drag and drop on `view` into the page's drag events.
void forward_drag_and_drop(WebKitWebView* view, PageChannel& channel);

// Tells the page of `window`, each time the window gets the keyboard, which keys are down then:
// the event "window://focus-in" with {"keys_down": [their names, as the page's key events give
// them]}. Nothing is told where the display cannot say.
void tell_keys_down_on_focus(GtkWindow* window, PageChannel& channel);

// Delivers `uri_list` (text/uri-list data) to the page of `view` as one quick drag that enters
// and drops at once, through the same handling as GTK's drag signals. For tests: a virtual
// display has no one to drag files onto the window.
void drop_uri_list_for_testing(WebKitWebView* view, std::string_view uri_list);

}  // namespace tosvik
