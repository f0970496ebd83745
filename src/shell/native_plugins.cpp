#include "shell/native_plugins.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/payload_json.hpp"
#include "commands/request_json.hpp"
#include "platform/process_start.hpp"
#include "shell/keys_down.hpp"
#include "shell/window.hpp"

namespace tosvik {
namespace {

// Button answers of a question; closing the dialog gives GTK_RESPONSE_DELETE_EVENT, a no.
constexpr int answer_yes = 1;
constexpr int answer_no = 2;
constexpr auto modal_dialog = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

// A question's texts reach GTK as C strings, which end at a NUL: a text holding one would be
// shown cut short, so it is refused. Line breaks and tabs are ordinary text in a question.
Result<std::string> read_question_text(const nlohmann::json& value) {
  auto text = read_text(value);
  if (!text) return text;
  if (const auto at = text->find('\0'); at != std::string::npos) {
    return fail(fmt::format("holds a NUL character at byte {}, which would cut the text there", at));
  }
  return text;
}

Result<std::string> question_text_arg(const nlohmann::json& args, std::string_view key, std::string_view fallback) {
  if (!args.contains(key) || args[std::string(key)].is_null()) return std::string(fallback);
  return read_command_arg(args, key, "dialog.ask", read_question_text);
}

struct Question {
  std::string message;
  std::string title;
  std::string kind;
  std::string yes;
  std::string no;
};

// The arguments of `ask`, or the refusal of the first bad one.
Result<Question> read_question(const nlohmann::json& args) {
  Question question;
  const std::pair<std::string*, Result<std::string>> parts[] = {
      {&question.message, read_command_arg(args, "message", "dialog.ask", read_question_text)},
      {&question.title, question_text_arg(args, "title", "")},
      {&question.kind, question_text_arg(args, "kind", "info")},
      {&question.yes, question_text_arg(args, "okLabel", "Yes")},
      {&question.no, question_text_arg(args, "cancelLabel", "No")},
  };
  for (const auto& [field, read] : parts) {
    if (!read) return fail(read.error());
    *field = *read;
  }
  return question;
}

gboolean on_question_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto& held = *static_cast<KeyCodes*>(data);
  return event->hardware_keycode < held.size() && held[event->hardware_keycode] ? TRUE : FALSE;
}

gboolean on_question_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& held = *static_cast<KeyCodes*>(data);
  if (event->hardware_keycode < held.size()) held.reset(event->hardware_keycode);
  return FALSE;
}

// A key that is down when a question opens was pressed on what stood there before: its repeats
// reach the question as presses, and the first would answer it with its default button. Such a
// key answers nothing until it has been released; a press after that is the user's answer.
void hold_back_keys_down(GtkWidget* dialog) {
  auto* held = new KeyCodes(keys_down_now(dialog).value_or(KeyCodes{}));
  g_object_set_data_full(G_OBJECT(dialog), "tosvik-held-keys", held,
                         [](gpointer data) { delete static_cast<KeyCodes*>(data); });
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_question_key_press), held);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_question_key_release), held);
}

void on_question_answered(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer_call(std::move(responder), response == answer_yes ? "true" : "false");
}

// The call is answered when the question closes.
void show_question(GtkWindow* parent, const Question& question, std::unique_ptr<Responder> responder) {
  const GtkMessageType type = question.kind == "warning" ? GTK_MESSAGE_WARNING
                              : question.kind == "error" ? GTK_MESSAGE_ERROR
                                                         : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, modal_dialog, type, GTK_BUTTONS_NONE, "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.no.c_str(), answer_no, question.yes.c_str(), answer_yes, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), answer_yes);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_answered), responder.release());
  hold_back_keys_down(dialog);
  gtk_widget_show(dialog);
}

// The page's alert and confirm, as native message boxes over the window.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* dialog = gtk_message_dialog_new(parent, modal_dialog, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  hold_back_keys_down(dialog);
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

Answer set_window_size(GtkWindow* window, const nlohmann::json& args) {
  const auto width = read_dimension(args, "width");
  if (!width) return fail(width.error());
  const auto height = read_dimension(args, "height");
  if (!height) return fail(height.error());
  gtk_window_resize(window, static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height)));
  return kJsonNull;
}

// The web view's size in device pixels.
std::string inner_size_json(WebKitWebView* web_view) {
  GtkWidget* view = GTK_WIDGET(web_view);
  const int scale = gtk_widget_get_scale_factor(view);
  return size_json(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
}

// The first control character of `text` (C0, DEL or C1) with its byte offset, if it has one.
std::optional<std::pair<char32_t, std::size_t>> first_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) return std::pair{char32_t{byte}, at};
    // C1 controls are U+0080..U+009F, in UTF-8 the two bytes C2 80..C2 9F.
    if (byte == 0xc2 && at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9f) return std::pair{char32_t{next}, at};
    }
  }
  return std::nullopt;
}

// No address holds a control character, and the system's handler gets the address as a C
// string, which would end at a NUL and open only the part before it.
Result<std::string> read_address(const nlohmann::json& value) {
  auto text = read_text(value);
  if (!text) return text;
  if (const auto control = first_control_character(*text)) {
    return fail(fmt::format("holds the control character U+{:04X} at byte {}, which no address holds",
                            static_cast<std::uint32_t>(control->first), control->second));
  }
  return text;
}

Answer open_address(const nlohmann::json& args) {
  const auto url = read_command_arg(args, "url", "shell.open", read_address);
  if (!url) return fail(url.error());
  if (!is_openable_address(*url)) {
    return fail(fmt::format("shell.open: {} is not a web, e-mail or telephone address", *url));
  }
  const auto started = start_detached("xdg-open", *url);
  if (!started) return fail(started.error());
  return kJsonNull;
}

}  // namespace

void DialogPlugin::attach(Window& window) {
  window_ = &window;
  g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

bool DialogPlugin::handle(CommandCall& call) {
  if (call.name != "ask") return false;
  auto question = read_question(call.args);
  if (!question) {
    answer_call(std::move(call.responder), fail(std::move(question).error()));
  } else {
    show_question(window_ != nullptr ? window_->gtk_window() : nullptr, *question, std::move(call.responder));
  }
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

bool ShellPlugin::handle(CommandCall& call) {
  if (call.name != "open") return false;
  answer_call(std::move(call.responder), open_address(call.args));
  return true;
}

bool WindowPlugin::handle(CommandCall& call) {
  GtkWindow* window = window_ != nullptr ? window_->gtk_window() : nullptr;
  if (window == nullptr) return false;
  if (call.name == "set_size") {
    answer_call(std::move(call.responder), set_window_size(window, call.args));
  } else if (call.name == "inner_size") {
    answer_call(std::move(call.responder), inner_size_json(window_->web_view()));
  } else if (call.name == "scale_factor") {
    answer_call(std::move(call.responder), std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
  } else {
    return false;
  }
  return true;
}

bool AppInfoPlugin::handle(CommandCall& call) {
  std::string_view text;
  if (call.name == "version") {
    text = context_.identity.version;
  } else if (call.name == "name") {
    text = context_.identity.product_name;
  } else if (call.name == "identifier") {
    text = context_.identity.identifier;
  } else {
    return false;
  }
  answer_call(std::move(call.responder), json_string(text));
  return true;
}

}  // namespace tosvik
