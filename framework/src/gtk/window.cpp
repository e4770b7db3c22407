// One window of the application: made in named steps (icon, frame, geometry, web view) and
// the handlers that keep its record, its saved geometry and the page's focus events.
#include "app_impl.h"

namespace tarnwick::fw {

namespace {

// The window icon from the page's assets (none: the desktop's default).
void set_window_icon(GtkWindow* win, const AppContext& ctx) {
  if (ctx.icon_asset.empty() || !ctx.assets) return;
  auto png = ctx.assets->get(ctx.icon_asset);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(win, icon);
  }
  g_object_unref(loader);
}

// Decorations, resizing and the smallest size the window allows.
void set_window_frame(GtkWindow* win, const WindowConfig& wc) {
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_resizable(win, wc.resizable);
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
}

// A window the desktop shows through where the page paints nothing.
void use_transparent_visual(GtkWindow* win) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), visual);
  gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
}

// Handlers of the window.

// A move, resize or state change: the geometry is saved a moment after the last one.
gboolean on_geometry_change(GtkWidget* w, GdkEvent*, gpointer) {
  AppImpl* app = AppImpl::of(w);
  if (WebViewEntry* e = app->entry_for(w)) app->schedule_save(*e);
  return FALSE;
}

gboolean on_focus_change(GtkWidget* w, GdkEventFocus* ev, gpointer) {
  AppImpl* app = AppImpl::of(w);
  if (app->entry_for(w)) app->deliver(ev->in ? "tarnwick://focus" : "tarnwick://blur", "null");
  return FALSE;
}

// Closing: the geometry is saved now.
gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  AppImpl* app = AppImpl::of(w);
  if (WebViewEntry* e = app->entry_for(w)) {
    if (e->save_timer) {
      g_source_remove(e->save_timer);
      e->save_timer = 0;
    }
    app->remember_geometry(*e);
  }
  app->save_states();
  return FALSE;
}

// Gone: the record lets go of the window; the last window ends the event loop.
void on_destroy(GtkWidget* w, gpointer) {
  AppImpl* app = AppImpl::of(w);
  if (WebViewEntry* e = app->entry_for(w)) {
    if (e->save_timer) g_source_remove(e->save_timer);
    e->save_timer = 0;
    e->native->closed();
    e->window = nullptr;
    e->view = nullptr;
  }
  if (--app->open_windows == 0) gtk_main_quit();
}

void connect_window_signals(GtkWindow* win) {
  g_signal_connect(win, "configure-event", G_CALLBACK(on_geometry_change), nullptr);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_geometry_change), nullptr);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_change), nullptr);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_change), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
}

}  // namespace

void AppImpl::create_window(const WindowConfig& wc) {
  WebViewEntry& e = views[wc.label];
  e.config = wc;
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  e.window = win;
  g_object_set_data(G_OBJECT(win), kAppKey, this);
  gtk_window_set_title(win, wc.title.c_str());
  set_window_icon(win, ctx);
  set_window_frame(win, wc);
  restore_geometry(win, wc);
  if (wc.transparent) use_transparent_visual(win);
  e.view = create_web_view(win, wc.transparent);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(e.view));
  e.native = std::make_shared<GtkNativeWindow>(wc.label, win);
  connect_window_signals(win);
  ++open_windows;
}

}  // namespace tarnwick::fw
