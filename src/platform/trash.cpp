#include "platform/trash.h"

#include <gio/gio.h>

#include "tarnwick/base/text.h"

namespace tarnwick::platform {

Result<Unit, std::string> move_to_trash(const std::string& path) {
  // An empty path would name the working folder.
  if (path.empty()) return err(std::string("Error trashing file: the path is empty"));
  // A relative path would be taken from the program's own working folder, not the page's.
  if (path.front() != '/') return err(std::string("Error trashing file: the path is not absolute"));
  // Cut at a NUL character, the path would name another item.
  if (has_nul(path)) return err(std::string("Error trashing file: the path holds a NUL character"));
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return Unit{};
  std::string text = error && error->message ? error->message : "Error trashing file " + path;
  if (error) g_error_free(error);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return err(std::move(text));
}

}  // namespace tarnwick::platform
