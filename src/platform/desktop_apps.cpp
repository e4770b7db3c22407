/*
 * Finds programs, icons and default handlers through GIO and turns icons into PNG bytes in memory.
 * An icon request for a program goes from its path to a desktop entry, from the entry to a GIcon,
 * and from there to a file that GdkPixbuf scales and encodes. Themed names are looked up directly
 * in the icon folders, without reading theme index files. Nothing is cached, so each request
 * searches the disk again. Missing icons come back as an empty optional, while opening an item
 * reports a text.
 */
#include "platform/desktop_apps.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "tarnwick/base/process.h"

namespace tarnwick::platform {
namespace {

constexpr int kIconSize = 32;
// Nearest sizes first; the image is scaled to kIconSize whatever its size.
constexpr int kSizes[] = {32, 48, 64, 24, 96, 128, 256, 22, 16, 512};
// Order matters: hicolor is searched in every base folder before Adwaita is tried at all.
constexpr const char* kThemes[] = {"hicolor", "Adwaita"};
constexpr const char* kContexts[] = {"apps", "places", "devices", "mimetypes"};

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares device and inode, so symbolic and hard links to one file count as the same. A path that
// cannot be read matches nothing.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Trailing slashes are dropped first: "/usr/bin/" gives "bin", while "/" alone gives an empty
// name.
std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Follows symbolic links; a path that cannot be resolved comes back unchanged, so callers still
// have a name to compare.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A program named in a desktop entry, as a file: names without '/' go through PATH.
std::optional<std::string> resolve_program(const char* program) {
  // Desktop entries may lack the field, so null and empty both mean no program.
  if (!program || !*program) return std::nullopt;
  std::string p = program;
  if (p.find('/') == std::string::npos) return find_on_path(p);
  return p;
}

// Any image file GdkPixbuf reads (PNG, SVG, XPM, ...) as PNG bytes at the icon size.
std::optional<std::string> encode_png(const std::string& file) {
  GError* error = nullptr;
  // TRUE keeps the proportions: a 64 × 32 image becomes 32 × 16, not a stretched square.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), kIconSize, kIconSize, TRUE, &error);
  if (!pixbuf) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // GLib allocated the buffer, so the bytes are copied out before g_free.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

std::vector<std::string> icon_folders() {
  std::vector<std::string> dirs;
  // The user's own folders come before the system's, so a personal icon wins over an installed one
  // of the same theme.
  dirs.push_back(std::string(g_get_user_data_dir()) + "/icons");
  dirs.push_back(std::string(g_get_home_dir()) + "/.icons");
  for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.push_back(std::string(*d) + "/icons");
  return dirs;
}

std::vector<std::string> pixmap_folders() {
  std::vector<std::string> dirs;
  for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.push_back(std::string(*d) + "/pixmaps");
  // Added only when the system data folders did not already supply it, so it is not searched
  // twice.
  if (std::find(dirs.begin(), dirs.end(), "/usr/share/pixmaps") == dirs.end()) dirs.push_back("/usr/share/pixmaps");
  return dirs;
}

std::optional<std::string> find_icon_file(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // An absolute name is taken as the file itself; a name with a slash further on is refused, since
  // it would point into other folders.
  if (name.front() == '/') return is_file(name) ? std::optional(name) : std::nullopt;
  if (name.find('/') != std::string::npos) return std::nullopt;
  auto folders = icon_folders();
  for (const char* theme : kThemes) {
    for (const auto& base : folders) {
      // Within one base folder, PNG files of each size come before the scalable SVG. For "folder"
      // the first try ends in "/hicolor/32x32/apps/folder.png", the next in
      // "/hicolor/32x32/places/folder.png".
      std::string root = base + "/" + theme + "/";
      for (int size : kSizes)
        for (const char* context : kContexts) {
          std::string f = root + std::to_string(size) + "x" + std::to_string(size) + "/" + context + "/" + name + ".png";
          if (is_file(f)) return f;
        }
      for (const char* context : kContexts) {
        std::string f = root + "scalable/" + context + "/" + name + ".svg";
        if (is_file(f)) return f;
      }
    }
  }
  // Last resort: pixmap folders have no themes or sizes, so just the three extensions are tried.
  for (const auto& dir : pixmap_folders())
    for (const char* ext : {".png", ".svg", ".xpm"}) {
      std::string f = dir + "/" + name + ext;
      if (is_file(f)) return f;
    }
  return std::nullopt;
}

// Handles the two icon kinds that lead to a file, a direct path and a list of theme names; other
// kinds give nothing.
std::optional<std::string> gicon_png(GIcon* icon) {
  if (!icon) return std::nullopt;
  if (G_IS_FILE_ICON(icon)) {
    GFile* file = g_file_icon_get_file(G_FILE_ICON(icon));
    // The path is null for a file without a local path. It belongs to us, while the GFile still
    // belongs to the icon.
    char* path = file ? g_file_get_path(file) : nullptr;
    std::optional<std::string> png;
    if (path) png = encode_png(path);
    g_free(path);
    return png;
  }
  if (G_IS_THEMED_ICON(icon)) {
    // Names run from the preferred one to its fallbacks; the first that can be found and encoded
    // is used.
    for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
      if (auto png = themed_icon_png(*n)) return png;
  }
  return std::nullopt;
}

std::optional<std::string> app_icon_png(GAppInfo* info) { return gicon_png(g_app_info_get_icon(info)); }

// The desktop entry that starts `executable`: the same file first, then the same file name,
// then an entry named after the file.
std::optional<std::string> matching_entry_icon(const std::string& executable) {
  std::string want_name = base_name(executable);
  // The name behind the links is compared too, so two differently named links to files of equal
  // name still match.
  std::string want_real_name = base_name(real_path(executable));
  GList* all = g_app_info_get_all();
  GAppInfo* exact = nullptr;
  GAppInfo* by_name = nullptr;
  // Ends at the first exact match. A match by name does not end it, because a later entry may
  // start the very same file.
  for (GList* l = all; l && !exact; l = l->next) {
    auto* info = static_cast<GAppInfo*>(l->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    char* try_exec = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "TryExec");
    for (const char* program : {g_app_info_get_executable(info), static_cast<const char*>(try_exec)}) {
      if (!program || !*program) continue;
      auto file = resolve_program(program);
      if (file && same_file(*file, executable)) {
        exact = info;
        break;
      }
      // The first entry that matches by name is kept; later ones do not replace it.
      if (!by_name && (base_name(program) == want_name || (file && base_name(real_path(*file)) == want_real_name)))
        by_name = info;
    }
    g_free(try_exec);
  }
  std::optional<std::string> png;
  // Both picks are borrowed from the list, so the icon has to be read before the list is freed.
  if (GAppInfo* pick = exact ? exact : by_name) png = app_icon_png(pick);
  g_list_free_full(all, g_object_unref);
  if (png) return png;
  // Also reached when the matching entry had no usable icon: "/usr/bin/viewer" asks for
  // "viewer.desktop".
  std::string id = want_name + ".desktop";
  if (GDesktopAppInfo* named = g_desktop_app_info_new(id.c_str())) {
    png = app_icon_png(G_APP_INFO(named));
    g_object_unref(named);
  }
  return png;
}

}  // namespace

std::optional<std::string> themed_icon_png(const std::string& name) {
  auto file = find_icon_file(name);
  return file ? encode_png(*file) : std::nullopt;
}

std::optional<std::string> program_icon_png(const std::string& executable) {
  if (executable.empty()) return std::nullopt;
  return matching_entry_icon(executable);
}

std::optional<FolderHandler> default_folder_handler() {
  GAppInfo* info = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!info) return std::nullopt;
  FolderHandler h;
  // The handler is returned even when its program or icon is not found; each field is then empty
  // on its own.
  h.executable = resolve_program(g_app_info_get_executable(info));
  h.icon_png = app_icon_png(info);
  g_object_unref(info);
  return h;
}

Result<Unit, std::string> open_with_default_app(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GAppInfo* app = g_file_query_default_handler(file, nullptr, &error);
  gboolean started = FALSE;
  if (app) {
    // A list of one item on the stack: only its URI string was allocated, so that alone is freed,
    // not the list.
    GList uris{g_file_get_uri(file), nullptr, nullptr};
    if (G_IS_DESKTOP_APP_INFO(app)) {
      // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate
      // child, so it never stays behind as our zombie.
      started = g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, +[](gpointer) { ::setsid(); }, nullptr,
          nullptr, nullptr, &error);
    } else {
      started = g_app_info_launch_uris(app, &uris, nullptr, &error);
    }
    g_free(uris.data);
    g_object_unref(app);
  }
  g_object_unref(file);
  if (started) return Unit{};
  // Covers a missing handler as well as a failed start, with a text of our own in case GIO set no
  // error.
  std::string text = error ? error->message : "no application opens this item";
  if (error) g_error_free(error);
  return err(std::move(text));
}

std::string home_folder() {
  const char* h = g_get_home_dir();
  return h ? h : "";
}

}  // namespace tarnwick::platform
