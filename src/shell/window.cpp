#include "shell/window.hpp"

#include <cmath>
#include <utility>

#include "shell/page_message.hpp"

namespace tosvik {
namespace {

constexpr const char* message_handler_name = "tosvik";

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  constexpr int size = config::window_icon_size;
  if (rgba.size() != static_cast<std::size_t>(size * size * 4)) return;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void deliver_to(WebKitWebView* view, const std::string& message) {
  const std::string script = script_delivering(message);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

Window::Window(const AppContext& context, std::vector<Plugin*> plugins, CommandHandler handler)
    : context_(context), channel_(std::make_shared<PageChannel>()) {
  router_ = std::make_unique<PageRouter>(plugins, std::move(handler), channel_,
                                         [channel = channel_](std::string message) { channel->send(std::move(message)); });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(context.window.title).c_str());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(context.window.width)),
                              static_cast<int>(std::lround(context.window.height)));
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(std::lround(context.window.min_width));
  limits.min_height = static_cast<int>(std::lround(context.window.min_height));
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(window_, context.window_icon_rgba);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_page_scripts(content, plugins);
  g_signal_connect(content, "script-message-received::tosvik", G_CALLBACK(&Window::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, message_handler_name);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
#ifdef TOSVIK_DEV_SERVER
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
#endif
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  channel_->attach([view = view_](const std::string& message) { deliver_to(view, message); });
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  forward_drag_and_drop(view_, *channel_);
  for (Plugin* plugin : plugins) plugin->attach(*this);
}

Window::~Window() {
  channel_->detach();
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::open() {
  webkit_web_view_load_uri(view_, start_url().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

std::string Window::start_url() const {
  if (context_.dev_server_url) return *context_.dev_server_url;
  return std::string(asset_scheme) + "://localhost/" + std::string(context_.window.url);
}

void Window::add_page_scripts(WebKitUserContentManager* content, const std::vector<Plugin*>& plugins) {
  add_script(content, host_port_script());
  for (const Plugin* plugin : plugins) {
    const std::string script = plugin->page_script();
    if (!script.empty()) add_script(content, script);
  }
}

// Only the application's own page may call the back end; a page the view was led to elsewhere
// may not.
bool Window::accepts_messages_from_current_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr) return false;
  const std::string_view current(uri);
  const std::string own = std::string(asset_scheme) + "://localhost/";
  if (current.starts_with(own)) return true;
  if (!context_.dev_server_url) return false;
  const std::string& server = *context_.dev_server_url;
  return current == server || current.starts_with(server + "/");
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (!window->accepts_messages_from_current_page()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    window->router_->receive("");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  window->router_->receive(text);
  g_free(text);
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->channel_->detach();
  window->window_ = nullptr;
  gtk_main_quit();
}

}  // namespace tosvik
