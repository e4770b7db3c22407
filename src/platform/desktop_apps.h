#pragma once
// What the desktop knows about installed programs: their desktop entries (the XDG
// application folders, read through GIO), their icons from the icon themes, and the
// default handler for folders. Everything is read in this process; no child process is
// started and no temporary file is written.
#include <optional>
#include <string>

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

// The user's home folder as the desktop sees it (HOME, else the account's entry).
std::string home_folder();

}  // namespace tarnwick::platform
