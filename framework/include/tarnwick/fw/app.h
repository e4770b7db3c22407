#pragma once
// The webview application: one GTK window per configured window, each with a WebKit view
// showing the embedded page under the local scheme, the page's command channel, events,
// and the plugins the page may call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/fw/acl.h"
#include "tarnwick/fw/assets.h"
#include "tarnwick/fw/invoke.h"

namespace tarnwick::fw {

// The framework's name, as start-up messages give it.
inline constexpr const char* kFrameworkName = "tarnwick-fw";
// The page's origin.
inline constexpr const char* kScheme = "tarnwick";
inline constexpr const char* kOrigin = "tarnwick://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  std::string url = "index.html";
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  UpdaterSettings updater;
  PermissionSet permissions;
  const AssetTable* assets = nullptr;
  // The window icon: the path of a PNG in the asset table (none: the desktop's default).
  std::string icon_asset;
};

enum class Plugin { Dialog, Opener, Clipboard, WindowState, Updater };

class App;

// A native window that the setup hook can look up by label.
class NativeWindow : public Window {
 public:
  // The GtkWindow* of the window (null once it has closed).
  virtual void* native_handle() const = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<NativeWindow> window(std::string_view label) = 0;
  virtual const ManagedState& state() const = 0;
  virtual std::shared_ptr<EventSink> events() = 0;
  virtual const AppContext& context() const = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  Builder& setup(std::function<void(App&)> hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Checks what was registered and prepares the application; a failure text otherwise.
  std::optional<std::string> build(AppContext context, int argc, char** argv);
  // Runs the event loop on this thread until the last window closes; returns the exit status.
  int run();

  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<ManagedState> state_;
  std::function<void(App&)> setup_;
  InvokeHandler handler_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the framework keeps the application's own files ($XDG_CONFIG_HOME/<identifier>).
std::string app_config_dir(const std::string& identifier);

}  // namespace tarnwick::fw
