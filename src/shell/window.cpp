/*
 * Joins a GTK window and its WebKit view to the page router through a shared page channel. Page
 * calls arrive through the script message handler and reach the router only when the main frame's
 * last committed page is one of the own origins and the call carries this window's secret. Answers
 * travel back through the channel, which evaluates a delivery script in the view. Policy decisions
 * keep the main frame on the own origins, and both the destructor and the destroy signal detach
 * the channel before the widgets go.
 */
#include "shell/window.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "commands/page_message.hpp"
#include "platform/os_error.hpp"
#include "shell/startup.hpp"

namespace tosvik {
namespace {

// Must equal the detail in the "script-message-received::tosvik" signal connected in the
// constructor, or no page message is seen.
constexpr const char* message_handler_name = "tosvik";

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  constexpr int size = config::window_icon_size;
  // Anything but exactly size*size*4 RGBA bytes leaves the window without an icon; a size of 32,
  // for example, needs 32*32*4 = 4096 bytes.
  if (rgba.size() != static_cast<std::size_t>(size * size * 4)) return;
  // The pixbuf borrows the bytes without copying them (no destroy function) and has a row stride
  // of size*4. The window takes its own reference, so ours is dropped right away.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  // Runs in the top frame only, at document start, before any script of the page. The content
  // manager keeps its own reference, so ours is released.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// 128 random bits in hex, drawn anew for every window: no frame can guess them.
std::string random_secret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop fills the rest. EINTR retries, and
  // any other error ends the process.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      fatal("error while running the application: no random bytes for the page bridge: " + os_error_text(errno));
    filled += static_cast<std::size_t>(got);
  }
  std::string hex;
  // Two lowercase hex digits per byte, so the secret is always 32 characters.
  for (const unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

OwnOrigins own_origins_of(const AppContext& context) {
  // The asset scheme's origin always comes first. The dev server's origin is added only when
  // origin_of can derive one, so an unparsable URL adds nothing.
  OwnOrigins own{std::string(asset_scheme) + "://localhost"};
  if (context.dev_server_url) {
    if (auto origin = origin_of(*context.dev_server_url)) own.push_back(std::move(*origin));
  }
  return own;
}

void deliver_to(WebKitWebView* view, const std::string& message, const OwnOrigins& own) {
  const std::string script = script_delivering(message, own);
  // Fire and forget: no cancellable and no callback, so the script's result and any error are
  // ignored.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool refuses_navigation(WebKitNavigationPolicyDecision* decision, const OwnOrigins& own) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request with no URI is let through. Whether the rest are refused is left to
  // bypasses_answer_check, which is also told whether this is a redirect.
  return uri != nullptr && bypasses_answer_check(uri, webkit_navigation_action_is_redirect(action), own);
}

bool refuses_answer(WebKitResponsePolicyDecision* decision, const OwnOrigins& own) {
  // Only the main frame's main resource is checked; answers for subframes and subresources always
  // pass. An answer without a URI is refused.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision));
  return uri == nullptr || !is_own_page_address(uri, own);
}

}  // namespace

Window::Window(const AppContext& context, std::vector<Plugin*> plugins, CommandHandler handler)
    : context_(context),
      own_origins_(own_origins_of(context)),
      host_secret_(random_secret()),
      channel_(std::make_shared<PageChannel>()) {
  // The send callback holds its own shared_ptr to the channel, so the channel outlives the
  // window's member for as long as the router keeps the callback.
  router_ =
      std::make_unique<PageRouter>(plugins, std::move(handler), channel_,
                                   [channel = channel_](std::string message) { channel->send(std::move(message)); });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(context.window.title).c_str());
  // Sizes from the context are rounded to the nearest whole pixel, as are the minimum sizes below.
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(context.window.width)),
                              static_cast<int>(std::lround(context.window.height)));
  // Only the minimum size is set; GDK_HINT_MIN_SIZE makes GTK ignore the other fields of limits.
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(std::lround(context.window.min_width));
  limits.min_height = static_cast<int>(std::lround(context.window.min_height));
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_window_icon(window_, context.window_icon_rgba);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Scripts must be added before the view is created from this manager so that they run on the
  // first load.
  add_page_scripts(content, plugins);
  g_signal_connect(content, "script-message-received::tosvik", G_CALLBACK(&Window::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, message_handler_name);

  // The view keeps its own reference to the content manager, which is why ours is released on the
  // next line.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
#ifdef TOSVIK_DEV_SERVER
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
#endif
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Delivery captures this and view_, so it is valid only until detach, which both on_destroy and
  // the destructor call.
  channel_->attach([this](const std::string& message) { deliver_to(view_, message, own_origins_); });
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
  forward_drag_and_drop(view_, *channel_);
  tell_keys_down_on_focus(window_, *channel_);
  // Plugins attach last, when the view, the channel and every signal are already in place.
  for (Plugin* plugin : plugins) plugin->attach(*this);
}

Window::~Window() {
  // Detaching first stops deliveries into a view that is going away. window_ is null when the
  // destroy signal already ran, which prevents a second destroy.
  channel_->detach();
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::open() {
  // Loading starts before the window is shown, so the first commit can already be under way when
  // it appears.
  webkit_web_view_load_uri(view_, start_url().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

std::string Window::start_url() const {
  if (context_.dev_server_url) return *context_.dev_server_url;
  return std::string(asset_scheme) + "://localhost/" + std::string(context_.window.url);
}

void Window::add_page_scripts(WebKitUserContentManager* content, const std::vector<Plugin*>& plugins) {
  // The host port script is added first, so it runs before every plugin's script. A plugin with an
  // empty script adds nothing.
  add_script(content, host_port_script(host_secret_, own_origins_));
  for (const Plugin* plugin : plugins) {
    const std::string script = plugin->page_script();
    if (!script.empty()) add_script(content, script);
  }
}

// A call counts only when the host port of our own page in the main frame posted it: other
// frames can post to the handler too, but do not know the secret.
void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<Window*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages are dropped silently while the committed page is not our own, and whenever the value
  // is not a string.
  if (!window->showing_own_page_ || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // call_from_host_port returns nothing unless the text carries this window's secret. The text is
  // freed whether or not a call came out of it.
  if (const auto call = call_from_host_port(text, window->host_secret_)) window->router_->receive(*call);
  g_free(text);
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // Only a commit changes the flag; at that point the view's URI is the new page's.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  window->showing_own_page_ = uri != nullptr && is_own_page_address(uri, window->own_origins_);
}

// The main frame never leaves our own page: a page from elsewhere is refused when its answer
// arrives, the first moment the main frame can be told from a subframe, and before anything of
// it runs. A navigation without such an answer is refused before it starts, in any frame, since
// WebKit does not say which frame a navigation is for. Links asking for a new window are the
// shell's.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  const OwnOrigins& own = static_cast<Window*>(self)->own_origins_;
  const bool refused = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                           ? refuses_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision), own)
                       : type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE
                           ? refuses_answer(WEBKIT_RESPONSE_POLICY_DECISION(decision), own)
                           : false;
  // FALSE leaves the decision to WebKit's default handling; TRUE is returned only after the
  // decision has been ignored.
  if (!refused) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // Clears window_ so the destructor does not destroy the widget a second time, then ends the GTK
  // main loop.
  window->channel_->detach();
  window->window_ = nullptr;
  gtk_main_quit();
}

}  // namespace tosvik
