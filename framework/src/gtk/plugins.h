#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "tarnwick/fw/acl.h"
#include "tarnwick/fw/app.h"
#include "tarnwick/fw/invoke.h"

namespace tarnwick::fw {

struct PluginContext {
  std::string version, product_name, identifier;
  const PermissionSet* permissions = nullptr;
  GtkWindow* window = nullptr;  // the calling page's window
  std::function<long long(std::string event, long long handler)> listen;
  std::function<void(long long id)> unlisten;
  std::function<bool(Plugin)> has_plugin;
};

// Runs one framework command ("plugin:<plugin>|<command>") that the permissions allowed.
// Runs on the main thread; dialogs answer later.
void run_plugin_command(PluginContext& pc, Invoke& inv);

}  // namespace tarnwick::fw
