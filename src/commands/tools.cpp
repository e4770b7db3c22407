// External tools, opening paths with them, and moving items to the trash.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/families.h"
#include "platform/base64.h"
#include "platform/desktop_apps.h"
#include "platform/trash.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"

namespace tarnwick::app {
namespace {

// The id of the file manager's row.
constexpr std::string_view kFileManagerId = "explorer";

struct ExternalTool {
  std::string id;
  std::string name;
  std::string path;
  std::optional<std::string> icon;
};

Json to_json(const ExternalTool& t) {
  Json o = Json::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["path"] = t.path;
  o["icon"] = t.icon ? Json(*t.icon) : Json(nullptr);
  return o;
}

// Exists: the file system gives its metadata, links followed; any failure counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> data_url(const std::optional<std::string>& png) {
  if (!png) return std::nullopt;
  return "data:image/png;base64," + platform::base64_encode(*png);
}

// A program's icon from its desktop entry and the icon themes; nothing when none is found.
std::optional<std::string> extract_tool_icon(const std::string& path) { return data_url(platform::program_icon_png(path)); }

// The last named component up to its last "." (a leading "." belongs to the name); none
// when the path has no last named component ("/", a path ending in "..").
std::optional<std::string> file_stem(const std::string& path) {
  const std::vector<std::string_view> parts = path_components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  const std::string name(parts.back());
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The built-in table, in the order of the menu. Editors are looked for where their
// packages install them, the user's own folder first. The file manager is the desktop's
// own (see file_manager_tool). No terminal of this platform takes a folder as its only
// argument (they all want an option such as --working-directory), so "terminal" and
// "gitbash" have no candidates here and never appear.
struct Row {
  const char* id;
  const char* name;
  std::vector<std::string> candidates;
};

std::vector<Row> tool_rows(const std::string& home) {
  return {
      {"explorer", "Explorador", {}},
      {"vscode",
       "Visual Studio Code",
       {home + "/.local/bin/code", "/usr/bin/code", "/usr/local/bin/code", "/snap/bin/code",
        "/var/lib/flatpak/exports/bin/com.visualstudio.code"}},
      {"cursor", "Cursor", {home + "/.local/bin/cursor", "/usr/bin/cursor", "/usr/local/bin/cursor", "/opt/Cursor/cursor"}},
      {"sublime",
       "Sublime Text",
       {home + "/.local/bin/subl", "/opt/sublime_text/sublime_text", "/usr/bin/subl", "/usr/local/bin/subl",
        "/snap/bin/subl"}},
      {"terminal", "Terminal", {}},
      {"gitbash", "Git Bash", {}},
  };
}

// The file manager, always the first row: opening with it hands the path to the desktop's
// default application (the default file manager for a folder) through GIO, so it needs no
// program of its own. Its path names the desktop's opener, xdg-open, as PATH gives it when
// installed, so a row the user hid or picked keeps its identity; its icon is the file
// manager's.
ExternalTool file_manager_tool(const Row& row) {
  auto handler = platform::default_folder_handler();
  std::optional<std::string> png = handler ? handler->icon_png : std::nullopt;
  if (!png) png = platform::themed_icon_png("system-file-manager");
  if (!png) png = platform::themed_icon_png("folder");
  return ExternalTool{row.id, row.name, find_on_path("xdg-open").value_or("xdg-open"), data_url(png)};
}

std::vector<ExternalTool> detect_external_tools(const std::vector<std::string>& extra) {
  std::vector<ExternalTool> tools;
  for (const Row& row : tool_rows(platform::home_folder())) {
    if (row.id == kFileManagerId) {
      tools.push_back(file_manager_tool(row));
      continue;
    }
    for (const std::string& candidate : row.candidates) {
      if (!exists(candidate)) continue;
      tools.push_back({row.id, row.name, candidate, extract_tool_icon(candidate)});
      break;
    }
  }
  for (const std::string& path : extra) {
    if (!exists(path)) continue;
    bool known = false;
    for (const auto& t : tools) known = known || t.path == path;
    if (known) continue;
    tools.push_back({path, file_stem(path).value_or(path), path, extract_tool_icon(path)});
  }
  return tools;
}

void external_tools(Call& c) {
  std::vector<std::string> extra = c.texts("extra");
  run_blocking_internal(c, [extra = std::move(extra)]() -> Result<Json, std::string> {
    Json list = Json::array();
    for (const auto& t : detect_external_tools(extra)) list.push_back(to_json(t));
    return list;
  });
}

void open_path_with(Call& c) {
  std::string tool = c.text("tool");
  std::string tool_id = c.text("toolId");
  std::string path = c.text("path");
  if (!exists(path)) return c.reject(CommandError::internal("La ruta no existe: " + path));
  if (tool_id == kFileManagerId) {
    auto opened = platform::open_with_default_app(path);
    if (!opened.ok()) return c.reject(CommandError::internal(std::move(opened).error()));
    return c.resolve(nullptr);
  }
  // The path is the tool's only argument: a relative one that starts with '-' must not
  // read as an option.
  std::string argument = path.front() == '-' ? "./" + path : path;
  ProcessSpec spec;
  spec.argv = {tool, argument};
  auto started = spawn_detached(spec);
  if (!started.ok()) return c.reject(CommandError::internal(started.error().text()));
  c.resolve(nullptr);
}

void trash_path(Call& c) {
  std::string path = c.text("path");
  run_blocking_internal(c, [path = std::move(path)]() -> Result<Json, std::string> {
    auto moved = platform::move_to_trash(path);
    if (!moved.ok()) return err(std::move(moved).error());
    return Json(nullptr);
  });
}

constexpr CommandDef kCommands[] = {
    {"external_tools", external_tools},
    {"open_path_with", open_path_with},
    {"trash_path", trash_path},
};

}  // namespace

std::span<const CommandDef> tools_commands() { return kCommands; }

}  // namespace tarnwick::app
