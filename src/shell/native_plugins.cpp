#include "shell/native_plugins.hpp"

#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "platform/process_start.hpp"
#include "shell/window.hpp"

namespace tosvik {
namespace {

// Button answers of a question; closing the dialog gives GTK_RESPONSE_DELETE_EVENT, a no.
constexpr int answer_yes = 1;
constexpr int answer_no = 2;
constexpr auto modal_dialog = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

Result<std::string> text_arg(const nlohmann::json& args, std::string_view key, std::string_view command,
                             std::string_view fallback) {
  if (!args.contains(key) || args[std::string(key)].is_null()) return std::string(fallback);
  return read_command_arg(args, key, command, read_text);
}

void on_question_answered(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<AnswerFn> answer(static_cast<AnswerFn*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*answer)(Answer::value(response == answer_yes ? "true" : "false"));
}

// A rejection for bad arguments; nothing while the question is open, answered when it closes.
std::optional<Answer> ask(GtkWindow* parent, const nlohmann::json& args, AnswerFn& answer) {
  const auto message = read_command_arg(args, "message", "dialog.ask", read_text);
  if (!message) return Answer::rejection(message.error().message);
  const auto title = text_arg(args, "title", "dialog.ask", "");
  const auto kind = text_arg(args, "kind", "dialog.ask", "info");
  const auto yes = text_arg(args, "okLabel", "dialog.ask", "Yes");
  const auto no = text_arg(args, "cancelLabel", "dialog.ask", "No");
  for (const auto* part : {&title, &kind, &yes, &no}) {
    if (!*part) return Answer::rejection(part->error().message);
  }
  const GtkMessageType type = *kind == "warning" ? GTK_MESSAGE_WARNING
                              : *kind == "error" ? GTK_MESSAGE_ERROR
                                                 : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, modal_dialog, type,
                                             GTK_BUTTONS_NONE, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), no->c_str(), answer_no, yes->c_str(), answer_yes, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), answer_yes);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_answered), new AnswerFn(std::move(answer)));
  gtk_widget_show(dialog);
  return std::nullopt;
}

// The page's alert and confirm, as native message boxes over the window.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* dialog = gtk_message_dialog_new(parent, modal_dialog,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

// A link asking for a new window: an allowed address goes to the system's handler, and no
// second window is ever made.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && uri != nullptr &&
      is_openable_address(uri)) {
    (void)start_detached("xdg-open", uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::string size_json(double width, double height) {
  return fmt::format(R"({{"width":{},"height":{}}})", width, height);
}

Result<double> read_dimension(const nlohmann::json& args, std::string_view key) {
  const auto* value = find_command_arg(args, key);
  if (value == nullptr) return fail(missing_command_arg_error(key, "window.set_size"));
  if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 1 ||
      value->get<double>() > 100000) {
    return fail(invalid_command_arg_error(key, "window.set_size", Error{"not a size in logical pixels"}));
  }
  return value->get<double>();
}

}  // namespace

void DialogPlugin::attach(Window& window) {
  window_ = &window;
  g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

bool DialogPlugin::handle(std::string_view command, const nlohmann::json& args, AnswerFn& answer) {
  if (command != "ask") return false;
  auto refused = ask(window_ != nullptr ? window_->gtk_window() : nullptr, args, answer);
  if (refused) answer(std::move(*refused));
  return true;
}

bool is_openable_address(std::string_view url) {
  gchar* scheme = g_uri_parse_scheme(std::string(url).c_str());
  if (scheme == nullptr) return false;
  gchar* lower = g_ascii_strdown(scheme, -1);
  const std::string_view name(lower);
  const bool openable = name == "http" || name == "https" || name == "mailto" || name == "tel";
  g_free(lower);
  g_free(scheme);
  return openable;
}

void ShellPlugin::attach(Window& window) {
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

bool ShellPlugin::handle(std::string_view command, const nlohmann::json& args, AnswerFn& answer) {
  if (command != "open") return false;
  const auto url = read_command_arg(args, "url", "shell.open", read_text);
  if (!url) {
    answer(Answer::rejection(url.error().message));
  } else if (!is_openable_address(*url)) {
    answer(Answer::rejection(fmt::format("shell.open: {} is not a web, e-mail or telephone address", *url)));
  } else {
    const auto started = start_detached("xdg-open", *url);
    answer(started ? Answer::value("null") : Answer::rejection(started.error().message));
  }
  return true;
}

bool WindowPlugin::handle(std::string_view command, const nlohmann::json& args, AnswerFn& answer) {
  GtkWindow* window = window_ != nullptr ? window_->gtk_window() : nullptr;
  if (window == nullptr) return false;
  if (command == "set_size") {
    const auto width = read_dimension(args, "width");
    const auto height = read_dimension(args, "height");
    if (!width) return answer(Answer::rejection(width.error().message)), true;
    if (!height) return answer(Answer::rejection(height.error().message)), true;
    gtk_window_resize(window, static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height)));
    answer(Answer::value("null"));
  } else if (command == "inner_size") {
    GtkWidget* view = GTK_WIDGET(window_->web_view());
    const int scale = gtk_widget_get_scale_factor(view);
    answer(Answer::value(size_json(gtk_widget_get_allocated_width(view) * scale,
                                   gtk_widget_get_allocated_height(view) * scale)));
  } else if (command == "scale_factor") {
    answer(Answer::value(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window)))));
  } else {
    return false;
  }
  return true;
}

bool AppInfoPlugin::handle(std::string_view command, const nlohmann::json&, AnswerFn& answer) {
  std::string_view text;
  if (command == "version") {
    text = context_.identity.version;
  } else if (command == "name") {
    text = context_.identity.product_name;
  } else if (command == "identifier") {
    text = context_.identity.identifier;
  } else {
    return false;
  }
  std::string json;
  write_json_string(json, text);
  answer(Answer::value(std::move(json)));
  return true;
}

}  // namespace tosvik
