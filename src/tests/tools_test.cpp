// External tools (fake programs, desktop entries and icon themes in the test's XDG
// folders), opening paths with a detached program, and the freedesktop trash.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "desktop_env.h"
#include "dispatch_helper.h"
#include "platform/base64.h"
#include "tarnwick/base/process.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

struct Pixel {
  int width = 0, height = 0;
  int r = -1, g = -1, b = -1;
};

// The size and centre colour of a "data:image/png;base64," icon.
std::optional<Pixel> decode_icon(const Json& icon) {
  if (!icon.is_string()) return std::nullopt;
  std::string text = icon.get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  auto png = tarnwick::platform::base64_decode(text.substr(prefix.size()));
  if (!png.ok() || png->rfind("\x89PNG\r\n\x1a\n", 0) != 0) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<Pixel> out;
  if (pb) {
    Pixel p;
    p.width = gdk_pixbuf_get_width(pb);
    p.height = gdk_pixbuf_get_height(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb) + (p.height / 2) * gdk_pixbuf_get_rowstride(pb) +
                       (p.width / 2) * gdk_pixbuf_get_n_channels(pb);
    p.r = px[0];
    p.g = px[1];
    p.b = px[2];
    out = p;
  }
  g_object_unref(loader);
  return out;
}

std::map<std::string, Json> by_id(const Json& list) {
  std::map<std::string, Json> m;
  for (const auto& t : list) m[t["id"].get<std::string>()] = t;
  return m;
}

struct ToolsTest : ::testing::Test {
  DesktopEnv& env = DesktopEnv::get();
  Harness h;
  Json tools(const std::vector<std::string>& extra) {
    auto r = h.dispatch("external_tools", Json{{"extra", extra}}.dump());
    EXPECT_TRUE(r.ok) << r.json_text;
    return r.ok ? r.json() : Json::array();
  }
  // The records a fake program left for runs that had `arg` as an argument.
  std::vector<std::map<std::string, std::string>> records_for(const std::string& arg) {
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& f : fs::directory_iterator(env.records)) {
      if (f.path().extension() == ".tmp") continue;
      std::istringstream in(read_file(f.path()));
      std::map<std::string, std::string> rec;
      std::string line;
      int argn = 0;
      while (std::getline(in, line)) {
        if (line.rfind("arg ", 0) == 0)
          rec["arg" + std::to_string(argn++)] = line.substr(4);
        else if (auto eq = line.find('='); eq != std::string::npos)
          rec[line.substr(0, eq)] = line.substr(eq + 1);
        else if (auto sp = line.find(' '); sp != std::string::npos)
          rec[line.substr(0, sp)] = line.substr(sp + 1);
      }
      rec["program"] = f.path().filename().string();
      if (rec.count("arg0") && rec["arg0"] == arg) found.push_back(rec);
    }
    return found;
  }
};

TEST_F(ToolsTest, BuiltInRowsFoundWhereInstalledWithTheirIcons) {
  Json list = tools({});
  ASSERT_TRUE(list.is_array());
  ASSERT_GE(list.size(), 3u) << list.dump();
  // The rows keep the table's order; the two terminal rows have no program here.
  std::vector<std::string> order = {"explorer", "vscode", "cursor", "sublime", "terminal", "gitbash"};
  std::size_t last = 0;
  for (const auto& t : list) {
    auto at = std::find(order.begin(), order.end(), t["id"].get<std::string>());
    ASSERT_NE(at, order.end()) << t.dump();
    EXPECT_GE(static_cast<std::size_t>(at - order.begin()), last);
    last = at - order.begin();
    EXPECT_EQ(std::vector<std::string>({"id", "name", "path", "icon"}),
              std::vector<std::string>({t.begin().key(), std::next(t.begin()).key(), std::next(t.begin(), 2).key(),
                                        std::next(t.begin(), 3).key()}));
  }
  auto tools = by_id(list);
  EXPECT_EQ(list[0]["id"], "explorer");
  EXPECT_FALSE(tools.count("terminal"));
  EXPECT_FALSE(tools.count("gitbash"));

  // The file manager: the desktop's opener, with the default folder handler's icon (blue,
  // a file named in its desktop entry), scaled to 32 × 32.
  EXPECT_EQ(tools["explorer"]["name"], "Explorador");
  EXPECT_EQ(tools["explorer"]["path"], (env.bin / "xdg-open").string());
  auto fm = decode_icon(tools["explorer"]["icon"]);
  ASSERT_TRUE(fm) << tools["explorer"].dump();
  EXPECT_EQ(fm->width, 32);
  EXPECT_EQ(fm->height, 32);
  EXPECT_EQ(std::tie(fm->r, fm->g, fm->b), std::make_tuple(0, 0, 255));

  // Editors in the user's own folder, icons from the user's hicolor theme: a PNG (red)
  // and an SVG (green), both made 32 × 32.
  EXPECT_EQ(tools["vscode"]["name"], "Visual Studio Code");
  EXPECT_EQ(tools["vscode"]["path"], (env.home / ".local/bin/code").string());
  auto code = decode_icon(tools["vscode"]["icon"]);
  ASSERT_TRUE(code) << tools["vscode"].dump();
  EXPECT_EQ(std::make_tuple(code->width, code->height, code->r, code->g, code->b), std::make_tuple(32, 32, 255, 0, 0));
  EXPECT_EQ(tools["sublime"]["name"], "Sublime Text");
  EXPECT_EQ(tools["sublime"]["path"], (env.home / ".local/bin/subl").string());
  auto subl = decode_icon(tools["sublime"]["icon"]);
  ASSERT_TRUE(subl) << tools["sublime"].dump();
  EXPECT_EQ(std::make_tuple(subl->width, subl->height, subl->r, subl->g, subl->b), std::make_tuple(32, 32, 0, 255, 0));
}

// PATH for a run without the desktop's opener: only the commands the fake programs use.
std::string path_without_opener(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* tool : {"basename", "mv", "sleep"}) {
    auto found = tarnwick::find_on_path(tool);
    if (found) fs::create_symlink(*found, dir / tool);
  }
  return dir.string();
}

// The file manager row comes first whether xdg-open is installed or not, and opening a
// folder with it reaches the default folder handler through its desktop entry, in a
// session of its own.
TEST_F(ToolsTest, FileManagerRowWithAndWithoutTheOpener) {
  fs::path dir = env.fresh("file-manager");
  std::string saved_path = std::getenv("PATH");
  struct Case {
    std::string name, path_env, row_path;
  } cases[] = {
      {"xdg-open on PATH", saved_path, (env.bin / "xdg-open").string()},
      {"no xdg-open", path_without_opener(dir / "bin"), "xdg-open"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path_env.c_str(), 1);
    Json list = tools({});
    fs::path folder = dir / ("opened " + std::to_string(&c - cases));
    fs::create_directories(folder);
    Json opened = Json();
    if (!list.empty())
      opened = h.dispatch("open_path_with",
                          Json{{"tool", list[0]["path"]}, {"toolId", list[0]["id"]}, {"path", folder.string()}}.dump())
                   .json();
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(list.empty()) << c.name;
    EXPECT_EQ(list[0]["id"], "explorer") << c.name;
    EXPECT_EQ(list[0]["name"], "Explorador") << c.name;
    EXPECT_EQ(list[0]["path"], c.row_path) << c.name;
    auto icon = decode_icon(list[0]["icon"]);
    ASSERT_TRUE(icon) << c.name;
    EXPECT_EQ(std::tie(icon->r, icon->g, icon->b), std::make_tuple(0, 0, 255)) << c.name;
    EXPECT_TRUE(opened.is_null()) << c.name << ": " << opened;
    ASSERT_TRUE(wait_until([&] { return !records_for(folder.string()).empty(); })) << c.name;
    auto rec = records_for(folder.string()).at(0);
    EXPECT_EQ(rec["program"].rfind("fakefm-", 0), 0u) << c.name;
    EXPECT_EQ(rec["argc"], "1") << c.name;
    EXPECT_EQ(rec["sid"], rec["pid"]) << c.name << ": the file manager leads a session of its own";
  }
}

// A desktop with neither xdg-open nor any application for folders still lists the file
// manager first; opening with it says why it cannot, and starts nothing.
TEST_F(ToolsTest, FileManagerRowWithoutAnyFolderHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = env.fresh("no-folder-handler");
  fs::path mimeapps = env.config_home / "mimeapps.list";
  std::string kept = read_file(mimeapps);
  // Read afresh by the child process: fakefm no longer handles folders.
  write_file(mimeapps, "[Removed Associations]\ninode/directory=fakefm.desktop\n");
  std::string path_env = path_without_opener(dir / "bin");
  EXPECT_EXIT(
      {
        ::setenv("PATH", path_env.c_str(), 1);
        Harness child;
        auto listed = child.dispatch("external_tools", R"({"extra":[]})");
        Json list = listed.ok ? listed.json() : Json::array();
        bool row = !list.empty() && list[0]["id"] == "explorer" && list[0]["path"] == "xdg-open";
        auto r = child.dispatch("open_path_with",
                                Json{{"tool", "xdg-open"}, {"toolId", "explorer"}, {"path", dir.string()}}.dump());
        std::cerr << list.dump() << "\n" << r.json_text << "\n";
        std::exit(row && !r.ok && r.code() == "internal" && !r.message().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  write_file(mimeapps, kept);
  EXPECT_TRUE(records_for(dir.string()).empty()) << "nothing may start";
}

TEST_F(ToolsTest, ExtrasAfterTheTableDeduplicatedNamedByFileStem) {
  fs::path t = env.root / "tools";
  std::string code = (env.home / ".local/bin/code").string();
  std::string via_link = (env.work / "code-link").string();
  std::error_code ec;
  fs::remove(via_link, ec);
  fs::create_symlink(code, via_link);
  std::vector<std::string> extra = {
      (t / "my.tool.sh").string(),
      code,                           // already the vscode row
      (t / "my.tool.sh").string(),    // given twice
      (t / "missing-tool").string(),  // not there
      (t / ".hidden").string(),
      (t / "noicon").string() + "/",  // trailing separator: still its own text
      t.string() + "/..",
      "/",
      via_link,                       // another text for the vscode program: its own entry
      (t / "broken-icon").string(),
  };
  Json list = tools(extra);
  std::vector<Json> extras;
  for (const auto& e : list)
    if (e["id"] != "explorer" && e["id"] != "vscode" && e["id"] != "cursor" && e["id"] != "sublime") extras.push_back(e);

  struct Want {
    std::string path, name;
  };
  // "noicon/" is not a folder, so it does not exist and is left out.
  std::vector<Want> want = {{(t / "my.tool.sh").string(), "my.tool"},
                            {(t / ".hidden").string(), ".hidden"},
                            {t.string() + "/..", t.string() + "/.."},
                            {"/", "/"},
                            {via_link, "code-link"},
                            {(t / "broken-icon").string(), "broken-icon"}};
  ASSERT_EQ(extras.size(), want.size()) << list.dump(1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(extras[i]["id"], want[i].path);
    EXPECT_EQ(extras[i]["path"], want[i].path);
    EXPECT_EQ(extras[i]["name"], want[i].name);
  }
  // Icons: the symlink finds the same desktop entry as its target; a corrupt icon file and
  // a program without an entry give null, and neither fails the call.
  auto linked = decode_icon(extras[4]["icon"]);
  ASSERT_TRUE(linked);
  EXPECT_EQ(std::make_tuple(linked->r, linked->g, linked->b), std::make_tuple(255, 0, 0));
  EXPECT_TRUE(extras[0]["icon"].is_null());
  EXPECT_TRUE(extras[5]["icon"].is_null());
  int vscode_rows = 0;
  for (const auto& e : list) vscode_rows += e["path"] == code;
  EXPECT_EQ(vscode_rows, 1);
}

TEST_F(ToolsTest, ExternalToolsArgumentErrors) {
  EXPECT_EQ(h.dispatch("external_tools", "{}").json().get<std::string>(),
            "invalid args `extra` for command `external_tools`: command external_tools missing required key extra");
  EXPECT_EQ(h.dispatch("external_tools", R"({"extra":["a",1]})").json().get<std::string>(),
            "invalid args `extra` for command `external_tools`: invalid type: integer `1`, expected a string");
}

TEST_F(ToolsTest, OpenPathWithStartsTheToolDetachedWithThePathAsItsOnlyArgument) {
  fs::path dir = env.fresh("open");
  fs::path target = dir / "a folder with 'quotes' and \"double\" $HOME";
  fs::create_directories(target);
  // The tool stays until released: the call must answer while it still runs.
  write_file(target.string() + ".hold", "");
  std::string code = (env.home / ".local/bin/code").string();
  auto r = h.dispatch("open_path_with", Json{{"tool", code}, {"toolId", "vscode"}, {"path", target.string()}}.dump(),
                      std::chrono::seconds(20));
  ASSERT_TRUE(r.ok) << r.json_text;
  EXPECT_EQ(r.json_text, "null");
  ASSERT_TRUE(wait_until([&] { return !records_for(target.string()).empty(); }));
  auto rec = records_for(target.string()).at(0);
  EXPECT_EQ(rec["argc"], "1");
  EXPECT_EQ(rec["arg0"], target.string());
  EXPECT_EQ(rec["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(rec["GCM_INTERACTIVE"], "never");
  EXPECT_EQ(rec["sid"], rec["pid"]) << "the tool leads a session of its own";
  std::string proc = "/proc/" + rec["pid"];
  EXPECT_TRUE(fs::exists(proc)) << "still running after the answer";
  write_file(target.string() + ".release", "");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(proc); })) << "the ended tool was not reaped";
}

TEST_F(ToolsTest, OpenPathWithFailures) {
  fs::path dir = env.fresh("open-fail");
  std::string missing = (dir / "nothing here").string();
  std::string code = (env.home / ".local/bin/code").string();
  auto r = h.dispatch("open_path_with", Json{{"tool", code}, {"toolId", "vscode"}, {"path", missing}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "internal");
  EXPECT_EQ(r.message(), "La ruta no existe: " + missing);
  EXPECT_TRUE(records_for(missing).empty()) << "the tool must not start";

  auto no_tool = h.dispatch("open_path_with",
                            Json{{"tool", (dir / "no-such-tool").string()}, {"toolId", "x"}, {"path", dir.string()}}.dump());
  EXPECT_FALSE(no_tool.ok);
  EXPECT_EQ(no_tool.code(), "internal");
  EXPECT_EQ(no_tool.message(), "No such file or directory (os error 2)");

  fs::path not_exec = dir / "plain";
  write_file(not_exec, "#!/bin/sh\n");
  auto denied =
      h.dispatch("open_path_with", Json{{"tool", not_exec.string()}, {"toolId", "x"}, {"path", dir.string()}}.dump());
  EXPECT_EQ(denied.code(), "internal");
  EXPECT_EQ(denied.message(), "Permission denied (os error 13)");

  // toolId is required even though nothing reads it.
  EXPECT_EQ(h.dispatch("open_path_with", Json{{"tool", code}, {"path", dir.string()}}.dump()).json().get<std::string>(),
            "invalid args `toolId` for command `open_path_with`: command open_path_with missing required key toolId");
}

// A relative path that starts with '-' reaches the tool as a path, never as an option.
TEST_F(ToolsTest, OpenPathWithNeverHandsOverAnOption) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = env.work / "dash-cwd";
  fs::create_directories(dir);
  write_file(dir / "--help", "");
  std::string code = (env.home / ".local/bin/code").string();
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::exit(2);
        Harness child;
        auto r = child.dispatch("open_path_with", Json{{"tool", code}, {"toolId", "vscode"}, {"path", "--help"}}.dump());
        std::exit(r.ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(wait_until([&] { return !records_for("./--help").empty(); }));
  EXPECT_EQ(records_for("./--help").at(0)["argc"], "1");
}

TEST_F(ToolsTest, TrashMovesFilesAndFoldersToTheFreedesktopTrash) {
  fs::path dir = env.fresh("trash");
  fs::path file = dir / "note.txt";
  fs::path folder = dir / "folder";
  write_file(file, "keep me");
  write_file(folder / "inner.txt", "inner");
  fs::path trash = env.data_home / "Trash";

  for (const fs::path& p : {file, folder}) {
    auto r = h.dispatch("trash_path", Json{{"path", p.string()}}.dump());
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json_text, "null");
    EXPECT_FALSE(fs::exists(p));
  }
  // Where they went, with the information the desktop needs to put them back.
  auto info_for = [&](const fs::path& original) -> std::optional<fs::path> {
    for (const auto& f : fs::directory_iterator(trash / "info")) {
      std::string info = read_file(f.path());
      if (info.find("Path=" + original.string() + "\n") != std::string::npos) return f.path();
    }
    return std::nullopt;
  };
  auto file_info = info_for(file);
  ASSERT_TRUE(file_info);
  EXPECT_EQ(read_file(trash / "files" / file_info->stem()), "keep me");
  auto folder_info = info_for(folder);
  ASSERT_TRUE(folder_info);
  EXPECT_EQ(read_file(trash / "files" / folder_info->stem() / "inner.txt"), "inner");

  // A second item of the same name is kept beside the first.
  write_file(file, "second");
  ASSERT_TRUE(h.dispatch("trash_path", Json{{"path", file.string()}}.dump()).ok);
  int named = 0;
  for (const auto& f : fs::directory_iterator(trash / "files")) named += read_file(f.path()) == "second";
  EXPECT_EQ(named, 1);
}

TEST_F(ToolsTest, TrashFailuresMoveNothing) {
  fs::path dir = env.fresh("trash-fail");
  for (const std::string& path : {(dir / "absent").string(), std::string()}) {
    auto r = h.dispatch("trash_path", Json{{"path", path}}.dump());
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.code(), "internal");
    EXPECT_FALSE(r.message().empty());
    EXPECT_EQ(r.message().find('\n'), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(env.work)) << "an empty path must never name the working folder";

  // A path cut short at a NUL character would name another item.
  write_file(dir / "kept.txt", "kept");
  auto r = h.dispatch("trash_path", Json{{"path", (dir / "kept.txt").string() + std::string(1, '\0') + ".tmp"}}.dump());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "internal");
  EXPECT_TRUE(fs::exists(dir / "kept.txt"));
}

// A relative path would name whatever lies under the program's own working folder (".":
// the folder itself), never the item the page showed.
TEST_F(ToolsTest, TrashRefusesRelativePaths) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = env.fresh("trash-relative");
  write_file(dir / "kept.txt", "kept");
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::exit(2);
        Harness child;
        int refused = 0;
        for (const char* path : {".", "kept.txt", "./kept.txt", "../trash-relative"}) {
          auto r = child.dispatch("trash_path", Json{{"path", path}}.dump());
          refused += !r.ok && r.code() == "internal" && !r.message().empty();
        }
        std::exit(refused == 4 && fs::exists(dir / "kept.txt") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(dir / "kept.txt"));
}

}  // namespace
