// The keys down as the window gets the keyboard back, told to the page: a key released while
// another window had the keyboard (a native question, another program) sent its release there,
// and neither the web view nor the page saw it.

#include "shell/keys_down.hpp"

#include <array>
#include <string>
#include <vector>

#include "commands/payload_json.hpp"
#include "shell/window.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tosvik {
namespace {

// By X key code, from 9 (Escape) on, as the web view names them; eight to a row.
constexpr unsigned first_named_keycode = 9;
// clang-format off
constexpr std::array<std::string_view, 127> web_key_names = {
    /*   9 */ "Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7",
    /*  17 */ "Digit8", "Digit9", "Digit0", "Minus", "Equal", "Backspace", "Tab", "KeyQ",
    /*  25 */ "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO",
    /*  33 */ "KeyP", "BracketLeft", "BracketRight", "Enter", "ControlLeft", "KeyA", "KeyS", "KeyD",
    /*  41 */ "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote",
    /*  49 */ "Backquote", "ShiftLeft", "Backslash", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB",
    /*  57 */ "KeyN", "KeyM", "Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft",
    /*  65 */ "Space", "CapsLock", "F1", "F2", "F3", "F4", "F5", "F6",
    /*  73 */ "F7", "F8", "F9", "F10", "NumLock", "ScrollLock", "Numpad7", "Numpad8",
    /*  81 */ "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd", "Numpad1", "Numpad2",
    /*  89 */ "Numpad3", "Numpad0", "NumpadDecimal", "", "", "IntlBackslash", "F11", "F12",
    /*  97 */ "IntlRo", "", "", "Convert", "KanaMode", "NonConvert", "", "NumpadEnter",
    /* 105 */ "ControlRight", "NumpadDivide", "PrintScreen", "AltRight", "", "Home", "ArrowUp", "PageUp",
    /* 113 */ "ArrowLeft", "ArrowRight", "End", "ArrowDown", "PageDown", "Insert", "Delete", "",
    /* 121 */ "AudioVolumeMute", "AudioVolumeDown", "AudioVolumeUp", "", "NumpadEqual", "", "Pause", "",
    /* 129 */ "NumpadComma", "Lang1", "Lang2", "IntlYen", "OSLeft", "OSRight", "ContextMenu"
};
// clang-format on

std::string keys_down_payload(const KeyCodes& down) {
  std::vector<std::string> names;
  for (unsigned code = 0; code < down.size(); ++code) {
    const std::string_view name = web_key_name(code);
    if (down[code] && !name.empty()) names.emplace_back(name);
  }
  std::string out = R"({"keys_down":)";
  write_text_list(out, names);
  return out + "}";
}

gboolean on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  if (const auto down = keys_down_now(widget)) {
    static_cast<PageChannel*>(data)->emit("window://focus-in", keys_down_payload(*down));
  }
  return FALSE;
}

}  // namespace

std::optional<KeyCodes> keys_down_now(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  char map[32] = {};
  XQueryKeymap(gdk_x11_display_get_xdisplay(display), map);
  KeyCodes down;
  for (std::size_t code = 0; code < down.size(); ++code) down[code] = ((map[code / 8] >> (code % 8)) & 1) != 0;
  return down;
}

std::string_view web_key_name(unsigned x_keycode) {
  if (x_keycode < first_named_keycode || x_keycode - first_named_keycode >= web_key_names.size()) return {};
  return web_key_names[x_keycode - first_named_keycode];
}

void tell_keys_down_on_focus(GtkWindow* window, PageChannel& channel) {
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), &channel);
}

}  // namespace tosvik
