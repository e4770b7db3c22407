/*
 * Writes window geometry to a JSON file keyed by window label, and reads it back. Loading is
 * lenient: an unreadable file gives an empty map, an entry without a usable size is skipped, and
 * other bad fields fall back to defaults. Saving writes every entry and reports success as a bool.
 */
#include "tarnwick/fw/window_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tarnwick/base/files.h"
#include "tarnwick/base/json.h"

namespace tarnwick::fw {

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = Json::parse(ss.str(), nullptr, false);
  WindowStates out;
  if (!j.is_object()) return out;
  for (auto& [label, v] : j.items()) {
    if (!v.is_object()) continue;
    WindowGeometry g;
    auto num = [&](const char* k) -> std::optional<int> {
      if (v.contains(k) && v[k].is_number_integer()) {
        auto n = v[k].get<long long>();
        // The bounds are checked before narrowing to int: 99999 is kept, 100000 counts as missing.
        // A missing x only leaves the position unset, but a missing width drops the entry.
        if (n > -100000 && n < 100000) return static_cast<int>(n);
      }
      return std::nullopt;
    };
    auto flag = [&](const char* k, bool d) { return v.contains(k) && v[k].is_boolean() ? v[k].get<bool>() : d; };
    auto w = num("width"), h = num("height");
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    g.width = *w;
    g.height = *h;
    g.x = num("x");
    g.y = num("y");
    g.maximized = flag("maximized", false);
    g.visible = flag("visible", true);
    g.decorated = flag("decorated", false);
    g.fullscreen = flag("fullscreen", false);
    out[label] = g;
  }
  return out;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  Json j = Json::object();
  for (auto& [label, g] : states) {
    Json v = Json::object();
    v["width"] = g.width;
    v["height"] = g.height;
    v["x"] = g.x ? Json(*g.x) : Json(nullptr);
    v["y"] = g.y ? Json(*g.y) : Json(nullptr);
    v["maximized"] = g.maximized;
    v["visible"] = g.visible;
    v["decorated"] = g.decorated;
    v["fullscreen"] = g.fullscreen;
    j[label] = v;
  }
  // Passing ec selects the overload that does not throw; its value is not read, and the write
  // below gives the result.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return replace_file(file.string(), j.dump(2), AtLink::kReplaceLink).ok();
}

}  // namespace tarnwick::fw
