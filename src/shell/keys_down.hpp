#pragma once
// The keyboard as the display sees it: the keys down at this moment, and the names the web view
// gives keys in the page's key events.

#include <gtk/gtk.h>

#include <bitset>
#include <optional>
#include <string_view>

namespace tosvik {

// X key codes, which GDK hands on as hardware key codes.
using KeyCodes = std::bitset<256>;

// The keys down at this moment; nothing where the display cannot say (a display other than X).
std::optional<KeyCodes> keys_down_now(GtkWidget* widget);

// The key's `code` in the page's key events, for the keys of a PC keyboard; empty for a key the
// web view gives no name, and for the keys beyond, which act on no control of the page.
std::string_view web_key_name(unsigned x_keycode);

}  // namespace tosvik
