/*
 * Fills the framework's settings structures from the header's constants and the literals here.
 * build_app_context gathers the whole: it calls updater_settings and page_permissions and returns
 * everything by value, except the asset table, which it refers to by address. The functions share
 * no mutable state.
 */
#include "tarnwick/config/app_config.h"

namespace tarnwick::config {

fw::PermissionSet page_permissions() {
  fw::PermissionSet p;
  const char* groups[][2] = {
      {"app", "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
              "app_show_framework_version"},
      {"clipboard-manager", "write_text"},
      {"dialog", "message open save"},
      {"event", "emit emit_to listen unlisten"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu", "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
               "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
               "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"opener", "open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"resources", "close"},
      {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
               "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window", "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
                 "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused "
                 "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
                 "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme "
                 "title close minimize start_dragging toggle_maximize"},
  };
  // Splits each list at its spaces into command keys: "message open save" under "dialog" gives
  // plugin:dialog|message, plugin:dialog|open and plugin:dialog|save. A list broken over several
  // literals needs the space before each break, or two names would join into one.
  for (auto& g : groups) {
    std::string_view list = g[1];
    while (!list.empty()) {
      auto sp = list.find(' ');
      std::string_view cmd = list.substr(0, sp);
      p.allowed.insert("plugin:" + std::string(g[0]) + "|" + std::string(cmd));
      // The last name has no space after it; npos + 1 would wrap to 0 and repeat the same name
      // forever.
      list = sp == std::string_view::npos ? std::string_view() : list.substr(sp + 1);
    }
  }
  // Must match the window label set in build_app_context, or the page holds none of these grants.
  p.window_patterns = {"main"};
  p.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

fw::UpdaterSettings updater_settings() {
  fw::UpdaterSettings u;
  u.endpoints = {
      "https://releases.tarnwick.dev/tarnwick/releases/latest-{{target}}.json",
      "https://mirror.tarnwick.dev/tarnwick-releases:stable/releases/latest-{{target}}.json",
  };
  // The public half of the release signing key, a build setting (TARNWICK_UPDATE_PUBKEY):
  // base64 of the whole minisign public-key file.
  u.pubkey = TARNWICK_UPDATE_PUBKEY;
  return u;
}

fw::AppContext build_app_context(const fw::AssetTable& assets) {
  fw::AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  fw::WindowConfig w;
  w.label = "main";
  w.title = "Tarnwick";
  w.width = 1280;
  w.height = 820;
  w.min_width = 980;
  w.min_height = 640;
  // Without the desktop's title bar, the page needs the start_dragging, minimize, toggle_maximize
  // and close grants for controls of its own.
  w.decorations = false;
  w.transparent = true;
  w.url = "index.html";
  c.windows = {w};
  c.content_security_policy = kContentSecurityPolicy;
  c.updater = updater_settings();
  c.permissions = page_permissions();
  // Only the address is kept, so the table must outlive the context.
  c.assets = &assets;
  // With several matches the last in slot order wins; with none, icon_asset stays empty and the
  // desktop's default icon applies.
  for (const auto& e : assets.entries)
    if (e.path.starts_with("/assets/app-icon-") && e.path.ends_with(".png")) c.icon_asset = std::string(e.path);
  return c;
}

}  // namespace tarnwick::config
