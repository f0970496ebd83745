// GTK's drag and drop on the web view, as the page's drag events: enter with the dragged paths,
// over with the pointer position, drop with the paths, leave when the drag goes away unfinished.

#include <string>
#include <vector>

#include "commands/payload_json.hpp"
#include "shell/dropped_paths.hpp"
#include "shell/window.hpp"

namespace tosvik {
namespace {

constexpr guint info_uri_list = 1;

struct DragState {
  PageChannel* channel = nullptr;
  bool inside = false;        // an enter was reported for the current drag
  bool dropping = false;      // the data asked for is the drop's
  bool leave_pending = false; // GTK reports a leave just before every drop
};

std::string paths_payload(const std::vector<std::string>& paths) {
  std::string out = R"({"paths":[)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, paths[i]);
  }
  return out + "]}";
}

void request_paths(GtkWidget* widget, GdkDragContext* drag, guint time) {
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  state->leave_pending = false;
  if (!state->inside) {
    state->inside = true;
    request_paths(widget, drag, time);
  }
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
  auto* state = static_cast<DragState*>(data);
  state->leave_pending = false;
  state->dropping = true;
  request_paths(widget, drag, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* state = static_cast<DragState*>(data);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const std::string text = bytes != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(bytes),
                                                                        static_cast<std::size_t>(length))
                                                          : std::string();
  const std::string payload = paths_payload(paths_from_uri_list(text));
  if (state->dropping) {
    state->dropping = false;
    state->inside = false;
    state->channel->emit("window://drag-drop", payload);
    gtk_drag_finish(drag, TRUE, FALSE, time);
  } else {
    state->channel->emit("window://drag-enter", payload);
  }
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
  g_object_set_data_full(G_OBJECT(widget), "tosvik-drag-state", state, [](gpointer p) { delete static_cast<DragState*>(p); });
}

}  // namespace tosvik
