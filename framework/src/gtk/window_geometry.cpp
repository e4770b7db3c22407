// A window's size and place: the saved geometry restored when the window is made, and kept
// (a moment after the last move or resize, and when the window closes) in the state file.
#include "app_impl.h"

namespace tarnwick::fw {

namespace {

// Whether a window placed at (x, y) shows on one of the monitors there are now.
bool on_a_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  bool on_screen = false;
  for (int m = 0; display && m < gdk_display_get_n_monitors(display); ++m) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, m), &r);
    if (x + 64 > r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) on_screen = true;
  }
  return on_screen;
}

// The save a moment after the last change of a window.
gboolean on_save_timer(gpointer p) {
  auto* entry = static_cast<WebViewEntry*>(p);
  entry->save_timer = 0;
  if (AppImpl* app = AppImpl::of(entry->window)) {
    app->remember_geometry(*entry);
    app->save_states();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// The configured size, or the one saved for the window's label.
void AppImpl::restore_geometry(GtkWindow* win, const WindowConfig& wc) {
  int width = wc.width, height = wc.height;
  bool maximized = wc.maximized, fullscreen = wc.fullscreen;
  auto saved = saved_states.find(wc.label);
  if (has(Plugin::WindowState) && saved != saved_states.end()) {
    width = std::max(saved->second.width, wc.min_width);
    height = std::max(saved->second.height, wc.min_height);
    // A position on a monitor that is no longer there is not restored.
    if (saved->second.x && saved->second.y && on_a_monitor(*saved->second.x, *saved->second.y))
      gtk_window_move(win, *saved->second.x, *saved->second.y);
    maximized = saved->second.maximized;
    fullscreen = saved->second.fullscreen;
  }
  gtk_window_set_default_size(win, width, height);
  if (maximized) gtk_window_maximize(win);
  if (fullscreen) gtk_window_fullscreen(win);
}

void AppImpl::remember_geometry(WebViewEntry& e) {
  if (!has(Plugin::WindowState) || !e.window) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(e.window));
  WindowGeometry g;
  GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  g.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
  g.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  g.visible = gtk_widget_get_visible(GTK_WIDGET(e.window));
  g.decorated = gtk_window_get_decorated(e.window);
  auto prev = saved_states.find(e.config.label);
  if (g.maximized || g.fullscreen) {
    // Keep the size the window had before it was maximized.
    if (prev != saved_states.end()) {
      g.width = prev->second.width;
      g.height = prev->second.height;
      g.x = prev->second.x;
      g.y = prev->second.y;
    } else {
      g.width = e.config.width;
      g.height = e.config.height;
    }
  } else {
    gtk_window_get_size(e.window, &g.width, &g.height);
    int x = 0, y = 0;
    gtk_window_get_position(e.window, &x, &y);
    g.x = x;
    g.y = y;
  }
  saved_states[e.config.label] = g;
}

void AppImpl::save_states() {
  if (has(Plugin::WindowState)) save_window_states(state_file, saved_states);
}

void AppImpl::schedule_save(WebViewEntry& e) {
  if (!has(Plugin::WindowState)) return;
  if (e.save_timer) g_source_remove(e.save_timer);
  e.save_timer = g_timeout_add(400, on_save_timer, &e);
}

}  // namespace tarnwick::fw
