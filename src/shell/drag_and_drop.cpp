// GTK's drag and drop on the web view, as the page's drag events: enter with the dragged paths,
// over with the pointer position, drop with the paths, leave when the drag goes away unfinished.

#include <string>
#include <string_view>
#include <vector>

#include "commands/payload_json.hpp"
#include "shell/dropped_paths.hpp"
#include "shell/window.hpp"

namespace tosvik {
namespace {

constexpr guint info_uri_list = 1;
constexpr const char* drag_state_key = "tosvik-drag-state";

struct DragState {
  PageChannel* channel = nullptr;
  bool inside = false;         // an enter was reported for the current drag
  int enter_requests = 0;      // paths asked for an enter and not yet received
  bool dropping = false;       // the drop's paths have been asked for
  bool leave_pending = false;  // GTK reports a leave just before every drop
};

std::string paths_payload(const std::vector<std::string>& paths) {
  std::string out = R"({"paths":)";
  write_text_list(out, paths);
  return out + "}";
}

void request_paths(GtkWidget* widget, GdkDragContext* drag, guint time) {
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
}

// The pointer moves over the window: the first motion of a drag asks for its paths, which the
// enter reports. Answers whether to ask.
bool begin_enter(DragState& state) {
  state.leave_pending = false;
  if (state.inside) return false;
  state.inside = true;
  ++state.enter_requests;
  return true;
}

// The drag is dropped; its paths are asked for again.
void begin_drop(DragState& state) {
  state.leave_pending = false;
  state.dropping = true;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (begin_enter(*state)) request_paths(widget, drag, time);
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  state->channel->emit("window://drag-over", R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}");
  return TRUE;
}

gboolean report_leave(gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (state->leave_pending) {
    state->leave_pending = false;
    state->inside = false;
    state->channel->emit("window://drag-leave", "null");
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* state = static_cast<DragState*>(data);
  // Decided after the current event: a drop that follows cancels the leave.
  state->leave_pending = true;
  g_idle_add(report_leave, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
  begin_drop(*static_cast<DragState*>(data));
  request_paths(widget, drag, time);
  return TRUE;
}

// The paths of the current drag reach the page. They arrive in the order they were asked for:
// in a quick drop the enter's may come only after the drop has asked again, and they are still
// the enter's. Answers whether they were the drop's.
bool deliver_uri_list(DragState& state, std::string_view uri_list) {
  const std::string payload = paths_payload(paths_from_uri_list(uri_list));
  if (state.enter_requests > 0) {
    --state.enter_requests;
    state.channel->emit("window://drag-enter", payload);
    return false;
  }
  if (!state.dropping) return false;
  state.dropping = false;
  state.inside = false;
  state.channel->emit("window://drag-drop", payload);
  return true;
}

void on_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const std::string_view text = bytes != nullptr && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes),
                                                                                  static_cast<std::size_t>(length))
                                                               : std::string_view();
  if (deliver_uri_list(*static_cast<DragState*>(data), text)) gtk_drag_finish(drag, TRUE, FALSE, time);
}

}  // namespace

void forward_drag_and_drop(WebKitWebView* view, PageChannel& channel) {
  GtkWidget* widget = GTK_WIDGET(view);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, info_uri_list}};
  // Our handlers answer every drag signal themselves, so the web view's own handling of drops
  // (which would navigate to a dropped file) never runs.
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  auto* state = new DragState{&channel};
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
  g_object_set_data_full(G_OBJECT(widget), drag_state_key, state,
                         [](gpointer p) { delete static_cast<DragState*>(p); });
}

void drop_uri_list_for_testing(WebKitWebView* view, std::string_view uri_list) {
  auto* state = static_cast<DragState*>(g_object_get_data(G_OBJECT(view), drag_state_key));
  if (state == nullptr) return;
  // As a quick drop goes: the drop asks for the paths before the enter's have arrived.
  const bool entering = begin_enter(*state);
  begin_drop(*state);
  if (entering) deliver_uri_list(*state, uri_list);
  deliver_uri_list(*state, uri_list);
}

}  // namespace tosvik
