#include "tarnwick/fw/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "main_queue.h"
#include "plugins.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/fw/call_text.h"
#include "tarnwick/fw/reply_parts.h"
#include "tarnwick/fw/runtime.h"
#include "tarnwick/fw/window_state.h"
#include "tarnwick/fw/z85.h"

extern const unsigned char ipc_runtime_data[];
extern const std::size_t ipc_runtime_size;
extern const unsigned char ipc_bridge_data[];
extern const std::size_t ipc_bridge_size;

namespace tarnwick::fw {

std::string app_config_dir(const std::string& identifier) {
  return std::string(g_get_user_config_dir()) + "/" + identifier;
}

namespace {

// The script world of the command channel's bridge.
constexpr const char* kChannelWorld = "tarnwick-channel";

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

std::string reply_ok(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
std::string reply_err(const std::string& error_json) { return "{\"ok\":false,\"error\":" + error_json + "}"; }

// Answers one page call through WebKit's reply object, on the main thread. A long array
// is held in `parts` and answered with how to fetch it (see reply_parts.h).
class WebReply : public Reply {
 public:
  WebReply(WebKitScriptMessageReply* r, JSCContext* ctx, ReplyParts& parts)
      : reply_(webkit_script_message_reply_ref(r)), ctx_(JSC_CONTEXT(g_object_ref(ctx))), parts_(parts) {}
  ~WebReply() override {
    if (!answered_.exchange(true)) send(reply_err(json_quote("the command ended without an answer")));
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    post_to_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void resolve(std::string json_text) override {
    if (answered_.exchange(true)) return;
    std::vector<std::string> pieces = split_array_text(json_text);
    if (pieces.empty()) return send(reply_ok(json_text));
    ReplyParts* held = &parts_;
    post_to_main([answer = hold(), held, pieces = std::move(pieces)]() mutable {
      std::size_t count = pieces.size();
      long long id = held->keep(std::move(pieces));
      answer("{\"ok\":true,\"parts\":{\"id\":" + std::to_string(id) + ",\"count\":" + std::to_string(count) + "}}");
    });
  }
  // One part of a long reply, never cut again.
  void resolve_whole(std::string json_text) {
    if (!answered_.exchange(true)) send(reply_ok(json_text));
  }
  void reject(std::string json_text) override {
    if (!answered_.exchange(true)) send(reply_err(json_text));
  }

 private:
  // Answers with one envelope on the main thread; the reply object and its context stay
  // referenced until then.
  std::function<void(const std::string&)> hold() {
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
    JSCContext* c = JSC_CONTEXT(g_object_ref(ctx_));
    auto held = std::shared_ptr<void>(nullptr, [r, c](void*) {
      g_object_unref(c);
      webkit_script_message_reply_unref(r);
    });
    return [r, c, held](const std::string& envelope) {
      // One string carries the envelope; the page's runtime unwraps it.
      GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* v = jsc_value_new_string_from_bytes(c, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
    };
  }
  void send(std::string envelope) {
    post_to_main([answer = hold(), envelope = std::move(envelope)] { answer(envelope); });
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  ReplyParts& parts_;
  std::atomic<bool> answered_{false};
};

struct AppImpl;

class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow(std::string label, GtkWindow* w) : label_(std::move(label)), window_(w) {}
  std::string label() const override { return label_; }
  void* native_handle() const override { return window_; }
  std::optional<std::string> set_theme(std::optional<bool> dark) override;
  void closed() { window_ = nullptr; }
  GtkWindow* gtk() const { return window_; }

 private:
  std::string label_;
  GtkWindow* window_;
};

gboolean g_system_prefers_dark = FALSE;

std::optional<std::string> GtkNativeWindow::set_theme(std::optional<bool> dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return std::string("the window's settings are not available");
  gboolean value = dark ? (*dark ? TRUE : FALSE) : g_system_prefers_dark;
  g_object_set(s, "gtk-application-prefer-dark-theme", value, nullptr);
  return std::nullopt;
}

struct Listener {
  std::string event;
  long long handler;  // page callback id
};

struct WebViewEntry {
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<GtkNativeWindow> native;
  guint save_timer = 0;
};

struct AppImpl : App, EventSink, std::enable_shared_from_this<AppImpl> {
  AppContext ctx;
  std::vector<Plugin> plugins;
  std::shared_ptr<ManagedState> managed;
  std::function<void(App&)> setup;
  InvokeHandler handler;
  std::string key;
  ReplyParts reply_parts;  // long replies the page is fetching (main thread only)
  bool automation = false;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, WebViewEntry> views;
  std::map<long long, Listener> listeners;  // event id -> listener (main thread only)
  long long next_event_id = 1;
  WindowStates saved_states;
  std::string state_file;
  int open_windows = 0;

  bool has(Plugin p) const { return std::find(plugins.begin(), plugins.end(), p) != plugins.end(); }

  // App
  std::shared_ptr<NativeWindow> window(std::string_view label) override {
    auto it = views.find(std::string(label));
    if (it == views.end() || !it->second.native || !it->second.native->gtk()) return nullptr;
    return it->second.native;
  }
  const ManagedState& state() const override { return *managed; }
  std::shared_ptr<EventSink> events() override { return std::static_pointer_cast<EventSink>(shared_from_this()); }
  const AppContext& context() const override { return ctx; }

  // EventSink: from any thread; delivered in order on the main thread.
  void emit(std::string_view event, const Json& payload) override {
    std::weak_ptr<AppImpl> self = shared_from_this();
    post_to_main([self, event = std::string(event), payload = to_json_text(payload)] {
      if (auto s = self.lock()) s->deliver(event, payload);
    });
  }

  void deliver(const std::string& event, const std::string& payload_json) {
    for (auto& [id, l] : listeners) {
      if (l.event != event) continue;
      std::string script = "window.__TARNWICK_IPC__&&window.__TARNWICK_IPC__.runCallback(" + std::to_string(l.handler) +
                           ",{event:" + json_quote(event) + ",id:" + std::to_string(id) + ",payload:" + payload_json + "})";
      for (auto& [label, v] : views)
        if (v.view) webkit_web_view_evaluate_javascript(v.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  bool page_is_ours(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    std::string prefix = std::string(kOrigin) + "/";
    return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
  }

  WebViewEntry* entry_for(WebKitWebView* view) {
    for (auto& [label, v] : views)
      if (v.view == view) return &v;
    return nullptr;
  }

  void on_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto reply = std::make_shared<WebReply>(raw_reply, jsc_value_get_context(value), reply_parts);
    WebViewEntry* entry = entry_for(view);
    if (!entry || !page_is_ours(view) || !jsc_value_is_string(value)) {
      reply->reject(json_quote("calls are accepted only from the program's own page"));
      return;
    }
    char* text = jsc_value_to_string(value);
    auto parsed = parse_call(text);
    g_free(text);
    if (auto* refusal = std::get_if<std::string>(&parsed)) {
      reply->reject(json_quote(*refusal));
      return;
    }
    auto& call = std::get<ParsedCall>(parsed);
    Json& msg = call.message;
    // A call names a command; the runtime's fetch of a long reply's part names the part.
    bool keyed = msg.is_object() && msg.contains("key") && msg["key"].is_string();
    bool part = keyed && !msg.contains("cmd") && msg.contains("part");
    if (!keyed || (!part && (!msg.contains("cmd") || !msg["cmd"].is_string()))) {
      reply->reject(json_quote("malformed call"));
      return;
    }
    if (!constant_time_equal(msg["key"].get<std::string>(), key)) {
      reply->reject(json_quote("invalid invoke key"));
      return;
    }
    if (part) {
      const Json& p = msg["part"];
      std::optional<std::string> text;
      if (p.is_object() && p.contains("id") && p["id"].is_number_integer() && p.contains("index") &&
          p["index"].is_number_unsigned())
        text = reply_parts.take(p["id"].get<long long>(), p["index"].get<std::size_t>());
      if (text) reply->resolve_whole(std::move(*text));
      else reply->reject(json_quote("no such part of a reply"));
      Runtime::get().memory_released();
      return;
    }
    const std::string& cmd = msg["cmd"].get_ref<const std::string&>();
    if (cmd.size() > kQuotedPrefixBytes) {
      // No command has so long a name; the refusal quotes only its start.
      reply->reject(json_quote("Command " + quoted_prefix(cmd) + " not found"));
      return;
    }
    if (auto refusal = parsed_call_refusal(call, cmd)) {
      reply->reject(json_quote(*refusal));
      return;
    }
    Invoke inv;
    inv.name = msg["cmd"].get<std::string>();
    inv.args = msg.contains("args") ? msg["args"] : Json::object();
    inv.reply = reply;
    inv.window = entry->native;
    inv.events = events();
    inv.state = managed;
    if (inv.name.starts_with("plugin:")) {
      if (auto refusal = ctx.permissions.check(inv.name, entry->config.label, true)) {
        reply->reject(json_quote(*refusal));
        return;
      }
      handle_plugin(*this, *entry, inv);
      return;
    }
    std::string name = inv.name;
    if (!handler || !handler(inv)) reply->reject(json_quote("Command " + name + " not found"));
  }

  // Event subscriptions of the page ("plugin:event|listen" / "unlisten").
  long long listen(std::string event, long long handler_id) {
    long long id = next_event_id++;
    listeners[id] = {std::move(event), handler_id};
    return id;
  }
  void unlisten(long long id) { listeners.erase(id); }

  void handle_plugin(AppImpl& app, WebViewEntry& entry, Invoke& inv);

  // Window state keeper.
  void remember_geometry(WebViewEntry& e) {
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
  void save_states() {
    if (has(Plugin::WindowState)) save_window_states(state_file, saved_states);
  }
  void schedule_save(WebViewEntry& e) {
    if (!has(Plugin::WindowState)) return;
    if (e.save_timer) g_source_remove(e.save_timer);
    e.save_timer = g_timeout_add(400, +[](gpointer p) -> gboolean {
      auto* entry = static_cast<WebViewEntry*>(p);
      entry->save_timer = 0;
      auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(entry->window), "tarnwick-app"));
      if (self) {
        self->remember_geometry(*entry);
        self->save_states();
      }
      return G_SOURCE_REMOVE;
    }, &e);
  }

  void create_window(const WindowConfig& wc);
  void serve(WebKitURISchemeRequest* request);
};

void AppImpl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kOrigin) + "/";
  const AssetEntry* e = nullptr;
  if (ctx.assets && uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
    e = resolve_request(*ctx.assets, path ? path : "/");
  std::optional<std::string> bytes = e ? brotli_decompress(e->data, e->size) : std::nullopt;
  if (!bytes) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                                             nullptr);
  g_object_set_data_full(G_OBJECT(stream), "bytes", owned, +[](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  std::string type(content_type_for(e->path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (type == "text/html") {
    std::string csp = csp_header(ctx.content_security_policy, ctx.assets->csp_hashes(e->path));
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string prefix = std::string(kOrigin) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      (std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || std::strcmp(uri, "about:blank") == 0)) {
    webkit_policy_decision_use(decision);
  } else {
    // Navigation elsewhere and new windows are denied.
    webkit_policy_decision_ignore(decision);
  }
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

void AppImpl::create_window(const WindowConfig& wc) {
  WebViewEntry& e = views[wc.label];
  e.config = wc;
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  e.window = win;
  g_object_set_data(G_OBJECT(win), "tarnwick-app", this);
  gtk_window_set_title(win, wc.title.c_str());
  if (!ctx.icon_asset.empty() && ctx.assets) {
    if (auto png = ctx.assets->get(ctx.icon_asset)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(win, icon);
      }
      g_object_unref(loader);
    }
  }
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_resizable(win, wc.resizable);
  if (wc.min_width || wc.min_height) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  int width = wc.width, height = wc.height;
  bool maximized = wc.maximized, fullscreen = wc.fullscreen;
  auto saved = saved_states.find(wc.label);
  if (has(Plugin::WindowState) && saved != saved_states.end()) {
    width = std::max(saved->second.width, wc.min_width);
    height = std::max(saved->second.height, wc.min_height);
    // A position on a monitor that is no longer there is not restored.
    if (saved->second.x && saved->second.y) {
      GdkDisplay* display = gdk_display_get_default();
      bool on_screen = false;
      for (int m = 0; display && m < gdk_display_get_n_monitors(display); ++m) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, m), &r);
        int x = *saved->second.x, y = *saved->second.y;
        if (x + 64 > r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) on_screen = true;
      }
      if (on_screen) gtk_window_move(win, *saved->second.x, *saved->second.y);
    }
    maximized = saved->second.maximized;
    fullscreen = saved->second.fullscreen;
  }
  gtk_window_set_default_size(win, width, height);
  if (maximized) gtk_window_maximize(win);
  if (fullscreen) gtk_window_fullscreen(win);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(win), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }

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

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                     "user-content-manager", ucm, "settings", settings,
                                                     "is-controlled-by-automation", automation ? TRUE : FALSE,
                                                     nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  e.view = view;
  if (wc.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  g_signal_connect(ucm, "script-message-with-reply-received::tarnwick",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* v = static_cast<WebKitWebView*>(data);
                     auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(v), "tarnwick-app"));
                     if (self) self->on_message(v, value, reply);
                     return TRUE;
                   }),
                   view);
  g_object_set_data(G_OBJECT(view), "tarnwick-app", this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), win);
  // The page (or an automation session) closing its view closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }), win);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  auto native = std::make_shared<GtkNativeWindow>(wc.label, win);
  e.native = native;

  g_signal_connect(win, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w), "tarnwick-app"));
                     for (auto& [label, v] : self->views)
                       if (GTK_WIDGET(v.window) == w) self->schedule_save(v);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "window-state-event", G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState*, gpointer) -> gboolean {
                     auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w), "tarnwick-app"));
                     for (auto& [label, v] : self->views)
                       if (GTK_WIDGET(v.window) == w) self->schedule_save(v);
                     return FALSE;
                   }),
                   nullptr);
  auto focus_cb = +[](GtkWidget* w, GdkEventFocus* ev, gpointer) -> gboolean {
    auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w), "tarnwick-app"));
    for (auto& [label, v] : self->views)
      if (GTK_WIDGET(v.window) == w) self->deliver(ev->in ? "tarnwick://focus" : "tarnwick://blur", "null");
    return FALSE;
  };
  g_signal_connect(win, "focus-in-event", G_CALLBACK(focus_cb), nullptr);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(focus_cb), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w), "tarnwick-app"));
                     for (auto& [label, v] : self->views)
                       if (GTK_WIDGET(v.window) == w) {
                         if (v.save_timer) {
                           g_source_remove(v.save_timer);
                           v.save_timer = 0;
                         }
                         self->remember_geometry(v);
                       }
                     self->save_states();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     auto* self = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w), "tarnwick-app"));
                     for (auto& [label, v] : self->views)
                       if (GTK_WIDGET(v.window) == w) {
                         if (v.save_timer) g_source_remove(v.save_timer);
                         v.save_timer = 0;
                         v.native->closed();
                         v.window = nullptr;
                         v.view = nullptr;
                       }
                     if (--self->open_windows == 0) gtk_main_quit();
                   }),
                   nullptr);
  ++open_windows;
}

}  // namespace

struct Builder::Impl {
  std::shared_ptr<AppImpl> app;
};

Builder::Builder() : state_(std::make_shared<ManagedState>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(p);
  return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::optional<std::string> Builder::build(AppContext context, int argc, char** argv) {
  for (std::size_t i = 0; i < plugins_.size(); ++i)
    for (std::size_t k = i + 1; k < plugins_.size(); ++k)
      if (plugins_[i] == plugins_[k]) return std::string("a plugin was registered twice");
  if (!context.assets || !context.assets->find("/index.html")) return std::string("the page assets hold no index.html");
  // Before GTK starts any thread: the environment is not safe to change beside them.
  paint_on_cpu_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");

  auto app = std::make_shared<AppImpl>();
  app->ctx = std::move(context);
  app->plugins = plugins_;
  app->managed = state_;
  app->setup = setup_;
  app->handler = handler_;
  app->key = make_invoke_key();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) app->automation = true;

  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &g_system_prefers_dark, nullptr);

  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + app->ctx.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + app->ctx.identifier;
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                 "base-cache-directory", cache_dir.c_str(), nullptr);
  app->web_context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(
      app->web_context, kScheme,
      +[](WebKitURISchemeRequest* req, gpointer data) { static_cast<AppImpl*>(data)->serve(req); }, app.get(), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);

  if (app->automation) {
    webkit_web_context_set_automation_allowed(app->web_context, TRUE);
    g_signal_connect(app->web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<AppImpl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->ctx.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          auto* s = static_cast<AppImpl*>(d);
                                          for (auto& [label, v] : s->views)
                                            if (v.view) return v.view;
                                          return nullptr;
                                        }),
                                        self);
                     }),
                     app.get());
  }

  if (app->has(Plugin::WindowState)) {
    app->state_file = app_config_dir(app->ctx.identifier) + "/.window-state.json";
    app->saved_states = load_window_states(app->state_file);
  }
  impl_ = std::make_unique<Impl>();
  impl_->app = app;
  return std::nullopt;
}

int Builder::run() {
  auto& app = *impl_->app;
  for (const auto& wc : app.ctx.windows) app.create_window(wc);
  if (app.setup) app.setup(app);
  for (auto& [label, v] : app.views) {
    std::string uri = std::string(kOrigin) + "/" + v.config.url;
    webkit_web_view_load_uri(v.view, uri.c_str());
    if (v.config.visible) gtk_widget_show_all(GTK_WIDGET(v.window));
    if (v.config.focus) gtk_window_present(v.window);
  }
  if (app.open_windows > 0) gtk_main();
  return 0;
}

namespace {
void AppImpl::handle_plugin(AppImpl& app, WebViewEntry& entry, Invoke& inv) {
  PluginContext pc;
  pc.version = app.ctx.version;
  pc.product_name = app.ctx.product_name;
  pc.identifier = app.ctx.identifier;
  pc.permissions = &app.ctx.permissions;
  pc.window = entry.window;
  pc.listen = [&app](std::string event, long long handler) { return app.listen(std::move(event), handler); };
  pc.unlisten = [&app](long long id) { app.unlisten(id); };
  pc.has_plugin = [&app](Plugin p) { return app.has(p); };
  run_plugin_command(pc, inv);
}
}  // namespace

}  // namespace tarnwick::fw
