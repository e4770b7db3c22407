#pragma once
// The application behind Builder: its windows with their web views, the page's command
// channel and its events. Everything here runs on the main thread unless it says otherwise.
//
//   app.cpp              the application, its web context, events, start and run
//   page_channel.cpp     calls from the page and their replies
//   page_scheme.cpp      the page's assets under the local scheme
//   window.cpp           one window: its making and its handlers
//   window_geometry.cpp  a window's size and place, restored and kept
//   web_view.cpp         a window's web view: settings, scripts, handlers
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/fw/app.h"
#include "tarnwick/fw/reply_parts.h"
#include "tarnwick/fw/window_state.h"

namespace tarnwick::fw {

// The data key under which each window and web view holds its application.
inline constexpr const char* kAppKey = "tarnwick-app";

// Whether a text is an address of the program's own page.
inline bool is_page_uri(const char* uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The desktop's own theme choice, read when the application starts.
extern gboolean g_system_prefers_dark;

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

struct Listener {
  std::string event;
  long long handler;  // page callback id
};

// One configured window, its web view and its handle for the setup hook.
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

  // The application a window or web view belongs to (null if none).
  static AppImpl* of(gpointer object) { return static_cast<AppImpl*>(g_object_get_data(G_OBJECT(object), kAppKey)); }

  // The first window record that `match` accepts (null if none).
  template <class Match>
  WebViewEntry* entry_where(Match match) {
    for (auto& [label, v] : views)
      if (match(v)) return &v;
    return nullptr;
  }
  WebViewEntry* entry_for(WebKitWebView* view) {
    return entry_where([view](const WebViewEntry& v) { return v.view == view; });
  }
  WebViewEntry* entry_for(GtkWidget* window) {
    return entry_where([window](const WebViewEntry& v) { return GTK_WIDGET(v.window) == window; });
  }

  // App
  std::shared_ptr<NativeWindow> window(std::string_view label) override;
  const ManagedState& state() const override { return *managed; }
  std::shared_ptr<EventSink> events() override { return std::static_pointer_cast<EventSink>(shared_from_this()); }
  const AppContext& context() const override { return ctx; }

  // EventSink: from any thread; delivered in order on the main thread.
  void emit(std::string_view event, const Json& payload) override;
  void deliver(const std::string& event, const std::string& payload_json);

  // Event subscriptions of the page ("plugin:event|listen" / "unlisten").
  long long listen(std::string event, long long handler_id);
  void unlisten(long long id);

  // page_channel.cpp: one call the page posted, answered through `raw_reply`.
  void on_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* raw_reply);
  void handle_plugin(WebViewEntry& entry, Invoke& inv);

  // page_scheme.cpp
  void serve(WebKitURISchemeRequest* request);

  // window.cpp
  void create_window(const WindowConfig& wc);

  // window_geometry.cpp: the window state keeper.
  void restore_geometry(GtkWindow* win, const WindowConfig& wc);
  void remember_geometry(WebViewEntry& e);
  void save_states();
  void schedule_save(WebViewEntry& e);

  // web_view.cpp
  WebKitWebView* create_web_view(GtkWindow* win, bool transparent);
};

// web_view.cpp: choices the web process reads from the environment; before GTK starts.
void paint_on_cpu_without_gpu();
// web_view.cpp: the web context over `data`, its web processes' memory measured seldom.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

}  // namespace tarnwick::fw
