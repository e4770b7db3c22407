// A window's web view: the environment the web process starts in, the web context's memory
// measurement, the view's settings, the scripts and message channel of its content manager,
// and its handlers.
#include <filesystem>

#include "app_impl.h"

extern const unsigned char ipc_runtime_data[];
extern const std::size_t ipc_runtime_size;
extern const unsigned char ipc_bridge_data[];
extern const std::size_t ipc_bridge_size;

namespace tarnwick::fw {

// Without a graphics device the web view's GL is Mesa's software rasterizer, and painting
// through it is far slower than painting on the CPU: under Xvfb the changes view's first
// drawing after a load held the frames 430 to 740 ms against 34 to 48 ms, with the page's
// thread free for most of it. The web process reads the choice from its environment; one
// the user made is kept.
void paint_on_cpu_without_gpu() {
  std::error_code ec;
  bool device = std::filesystem::directory_iterator("/dev/dri", ec) != std::filesystem::directory_iterator();
  if (!device) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// WebKit measures each web process's memory every 30 s by reading and parsing /proc/self/smaps
// on the page's main thread. The web process maps some 2,000 regions (about 200 libraries):
// 52,000 lines, and each measurement held the page 100 to 150 ms, the longest frame gap of a
// long scroll twice a minute. All it decides is whether to drop caches once the web process
// passes a third of its memory limit (the machine's memory up to 3 GB), far above the page's
// few hundred MB; a shortage of the machine's memory still reaches the web process within
// seconds, from the program's own pressure monitor (a thread of its own reading /proc/meminfo).
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  constexpr double kMemoryMeasuredEverySeconds = 600;
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryMeasuredEverySeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

namespace {

// The script world of the command channel's bridge.
constexpr const char* kChannelWorld = "tarnwick-channel";

// The page's runtime (holding the invoke key) and the command channel's bridge.
WebKitUserContentManager* new_content_manager(const std::string& key) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script(reinterpret_cast<const char*>(ipc_runtime_data), ipc_runtime_size);
  auto at = script.find("__TARNWICK_INVOKE_KEY__");
  if (at != std::string::npos) script.replace(at, std::strlen("__TARNWICK_INVOKE_KEY__"), key);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  // The message handler lives in a script world of its own, where only the bridge runs, and
  // the bridge only in the top frame: a call can come from the main frame alone (WebKit does
  // not tell which frame posted a message).
  std::string bridge(reinterpret_cast<const char*>(ipc_bridge_data), ipc_bridge_size);
  WebKitUserScript* bs =
      webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, bs);
  webkit_user_script_unref(bs);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tarnwick", kChannelWorld);
  return ucm;
}

// The web view's settings.
WebKitSettings* new_web_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

// Handlers of the web view.

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  if (AppImpl* app = AppImpl::of(view)) app->on_message(view, value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      (is_page_uri(uri) || std::strcmp(uri, "about:blank") == 0)) {
    webkit_policy_decision_use(decision);
  } else {
    // Navigation elsewhere and new windows are denied.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// No context menu, no printing, no permission.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Resize drags for the frameless window: a press near an edge starts a resize.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
  auto* window = GTK_WINDOW(data);
  if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS || gtk_window_get_decorated(window) ||
      !gtk_window_get_resizable(window))
    return FALSE;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (gw && (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return FALSE;
  int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const double b = 5;
  bool left = ev->x < b, right = ev->x > w - b, top = ev->y < b, bottom = ev->y > h - b;
  GdkWindowEdge edge;
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return FALSE;
  gtk_window_begin_resize_drag(window, edge, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

// The page (or an automation session) closing its view closes the window.
void on_view_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

}  // namespace

// The web view of `win`, not yet placed in it.
WebKitWebView* AppImpl::create_web_view(GtkWindow* win, bool transparent) {
  WebKitUserContentManager* ucm = new_content_manager(key);
  WebKitSettings* settings = new_web_view_settings();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                     "user-content-manager", ucm, "settings", settings,
                                                     "is-controlled-by-automation", automation ? TRUE : FALSE,
                                                     nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  // The view holds the content manager.
  g_signal_connect(ucm, "script-message-with-reply-received::tarnwick", G_CALLBACK(on_script_message), view);
  g_object_set_data(G_OBJECT(view), kAppKey, this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), win);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), win);
  return view;
}

}  // namespace tarnwick::fw
