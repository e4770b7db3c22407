#pragma once
// What the desktop knows about installed programs: their desktop entries (the XDG
// application folders, read through GIO), their icons from the icon themes, and the
// default handler for folders. Everything is read in this process; no temporary file is
// written, and only open_with_default_app starts a program.
#include <optional>
#include <string>

#include "tarnwick/base/result.h"

namespace tarnwick::platform {

// The icon of the program file at `executable`, from the desktop entry that starts it
// (by the same file, else by the same file name), as PNG bytes of 32 × 32 pixels.
std::optional<std::string> program_icon_png(const std::string& executable);

// The icon named `name` in the icon themes (or an absolute icon file), as PNG bytes.
std::optional<std::string> themed_icon_png(const std::string& name);

// The desktop's default application for folders ("inode/directory"): its program file
// and its icon as PNG bytes.
struct FolderHandler {
  std::optional<std::string> executable;
  std::optional<std::string> icon_png;
};
std::optional<FolderHandler> default_folder_handler();

// Hands a file or folder to the desktop's default application for it, as the desktop's
// own opener does: the application's desktop entry says how it is started (its command
// line, or D-Bus activation). A started program gets a session of its own and nobody waits
// for it. Fails with GIO's text when no application handles the item or it cannot start.
Result<Unit, std::string> open_with_default_app(const std::string& path);

// The user's home folder as the desktop sees it (HOME, else the account's entry).
std::string home_folder();

}  // namespace tarnwick::platform
