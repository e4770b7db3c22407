#pragma once
// The window-state keeper's file: each window's geometry and state by label.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::fw {

struct WindowGeometry {
  int width = 0, height = 0;
  std::optional<int> x, y;
  bool maximized = false, visible = true, decorated = false, fullscreen = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// Missing or unreadable file: no states (the window keeps its configured size).
WindowStates load_window_states(const std::filesystem::path& file);
// Written to a temporary file beside it and renamed over it, so a crash never leaves
// half a file. Returns false when it could not be written.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace tarnwick::fw
