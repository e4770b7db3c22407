// The application: its web context with the page's scheme, the page's events, the setup
// hook's window handles, and the builder that starts it and runs its windows.
#include "tarnwick/fw/app.h"

#include <cstring>

#include "app_impl.h"
#include "main_queue.h"
#include "tarnwick/fw/window_state.h"
#include "tarnwick/fw/z85.h"

namespace tarnwick::fw {

std::string app_config_dir(const std::string& identifier) {
  return std::string(g_get_user_config_dir()) + "/" + identifier;
}

gboolean g_system_prefers_dark = FALSE;

std::optional<std::string> GtkNativeWindow::set_theme(std::optional<bool> dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return std::string("the window's settings are not available");
  // No choice falls back to the value read in build(), since the property itself may by now hold
  // an earlier choice.
  gboolean value = dark ? (*dark ? TRUE : FALSE) : g_system_prefers_dark;
  g_object_set(s, "gtk-application-prefer-dark-theme", value, nullptr);
  return std::nullopt;
}

std::shared_ptr<NativeWindow> AppImpl::window(std::string_view label) {
  auto it = views.find(std::string(label));
  // A record can outlast its window; the handle's GTK pointer is null once it is closed, and the
  // answer is then the same as for an unknown label.
  if (it == views.end() || !it->second.native || !it->second.native->gtk()) return nullptr;
  return it->second.native;
}

void AppImpl::emit(std::string_view event, const Json& payload) {
  // The queued job holds a weak pointer, so a waiting event does not keep the application alive
  // and is dropped once it is gone. The payload becomes text here, on the calling thread, so the
  // caller may change its value afterwards.
  std::weak_ptr<AppImpl> self = shared_from_this();
  post_to_main([self, event = std::string(event), payload = to_json_text(payload)] {
    if (auto s = self.lock()) s->deliver(event, payload);
  });
}

void AppImpl::deliver(const std::string& event, const std::string& payload_json) {
  for (auto& [id, l] : listeners) {
    if (l.event != event) continue;
    // The leading test keeps a page without the runtime object from raising an error. Handler 7
    // under id 3 gives runCallback(7,{event:...,id:3,payload:...}); the payload is already JSON
    // and goes in as it is, while the event name must be quoted.
    std::string script = "window.__TARNWICK_IPC__&&window.__TARNWICK_IPC__.runCallback(" + std::to_string(l.handler) +
                         ",{event:" + json_quote(event) + ",id:" + std::to_string(id) + ",payload:" + payload_json + "})";
    for (auto& [label, v] : views)
      if (v.view) webkit_web_view_evaluate_javascript(v.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

long long AppImpl::listen(std::string event, long long handler_id) {
  // Ids count up and are not reused, so a late unlisten of an old id erases nothing.
  long long id = next_event_id++;
  listeners[id] = {std::move(event), handler_id};
  return id;
}

void AppImpl::unlisten(long long id) { listeners.erase(id); }

namespace {

// Handlers of the web context.

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) { static_cast<AppImpl*>(data)->serve(request); }

// An automation session drives the first window's web view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The view pointer itself is the test: the first window in label order that has a view is taken.
  if (WebViewEntry* e = static_cast<AppImpl*>(data)->entry_where([](const WebViewEntry& v) { return v.view; }))
    return e->view;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), app);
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

// Returns a refusal text, or nothing on success. impl_ is set only at the end and run() reads it
// unchecked, so run() needs a build that succeeded.
std::optional<std::string> Builder::build(AppContext context, int argc, char** argv) {
  for (std::size_t i = 0; i < plugins_.size(); ++i)
    for (std::size_t k = i + 1; k < plugins_.size(); ++k)
      if (plugins_[i] == plugins_[k]) return std::string("a plugin was registered twice");
  // Request paths that match no asset fall back to this page, so a table without it is refused at
  // the start.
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

  // Read before set_theme() can write the same property on this application's behalf; afterwards
  // the system's own choice could not be told from it.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &g_system_prefers_dark, nullptr);

  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + app->ctx.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + app->ctx.identifier;
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                 "base-cache-directory", cache_dir.c_str(), nullptr);
  app->web_context = new_web_context(dm);
  g_object_unref(dm);
  // The context gets a bare pointer and no destroy function, so the application must outlive its
  // requests; impl_ keeps it alive after build() returns.
  webkit_web_context_register_uri_scheme(app->web_context, kScheme, on_scheme_request, app.get(), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(app->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);

  if (app->automation) {
    webkit_web_context_set_automation_allowed(app->web_context, TRUE);
    g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), app.get());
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
  // Windows come first so that the setup hook can look them up by label. Pages load only after the
  // hook, so what it registers is in place before a page can call.
  for (const auto& wc : app.ctx.windows) app.create_window(wc);
  if (app.setup) app.setup(app);
  for (auto& [label, v] : app.views) {
    std::string uri = std::string(kOrigin) + "/" + v.config.url;
    webkit_web_view_load_uri(v.view, uri.c_str());
    if (v.config.visible) gtk_widget_show_all(GTK_WIDGET(v.window));
    if (v.config.focus) gtk_window_present(v.window);
  }
  // gtk_main blocks until something quits it, so it is entered only when a window is open.
  if (app.open_windows > 0) gtk_main();
  return 0;
}

}  // namespace tarnwick::fw
