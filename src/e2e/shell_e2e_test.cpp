// The real program in a real window, driven through WebKitWebDriver.
#include <gtest/gtest.h>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

// Replies compared as JSON values, whatever the order of their members.
nlohmann::json plain(const Json& v) { return nlohmann::json::parse(tarnwick::to_json_text(v)); }
Json ok(Json value) { return {{"ok", true}, {"value", std::move(value)}}; }
Json refused(Json error) { return {{"ok", false}, {"error", std::move(error)}}; }
#define EXPECT_REPLY(actual, expected) EXPECT_EQ(plain(actual), plain(expected))

using ShellE2E = WindowSuite;

TEST_F(ShellE2E, PageLoadsFromTheEmbeddedAssets) {
  Session& s = *session_;
  EXPECT_EQ(s.script("return location.href;"), "tarnwick://localhost/index.html");
  EXPECT_EQ(s.script("return document.documentElement.lang;"), "es");
  EXPECT_EQ(s.script("return document.title;"), "Tarnwick");
  // The stylesheet applies and its fonts come from the page's own files.
  EXPECT_TRUE(s.wait_for("getComputedStyle(document.body).fontFamily.includes('Onest')"));
  std::string png = s.screenshot();
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  shot("shell");
}

TEST_F(ShellE2E, FramelessWindowAtItsFirstSize) {
  auto rect = http("GET", session_->url("/window/rect")).body["value"];
  EXPECT_EQ(rect["width"], 1280) << rect;
  EXPECT_EQ(rect["height"], 820) << rect;
}

TEST_F(ShellE2E, ReloadKeysDoNotReloadThePage) {
  Session& s = *session_;
  s.script("window.__marker = 42;");
  for (const char* keys : {"\uE035", "\uE009r", "\uE009R"}) {  // F5, Ctrl+R, Ctrl+Shift+R
    std::string k = keys;
    Json actions = {{"actions", Json::array({{{"type", "key"}, {"id", "kb"}, {"actions", Json::array()}}})}};
    auto& list = actions["actions"][0]["actions"];
    // Press every key of the chord, then release them in reverse.
    std::vector<std::string> chord;
    if (k == "\uE035") chord = {"\uE035"};
    else if (k == "\uE009r") chord = {"\uE009", "r"};
    else chord = {"\uE009", "\uE008", "r"};
    for (auto& c : chord) list.push_back({{"type", "keyDown"}, {"value", Json::parse("\"" + c + "\"")}});
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      list.push_back({{"type", "keyUp"}, {"value", Json::parse("\"" + *it + "\"")}});
    http("POST", s.url("/actions"), &actions);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(s.script("return window.__marker;"), 42);
}

TEST_F(ShellE2E, CommandsAnswerThroughTheChannel) {
  Session& s = *session_;
  EXPECT_REPLY(s.invoke("core_version"), ok("tarnwick-core v1.2.1"));
  EXPECT_REPLY(s.invoke("has_mica"), ok(false));
  EXPECT_REPLY(s.invoke("get_status ", Json::object()), refused("Command get_status  not found"));
  EXPECT_REPLY(s.invoke("no_such_command"), refused("Command no_such_command not found"));
  EXPECT_REPLY(s.invoke("set_locale", {{"code", 5}}), refused("invalid args `code` for command `set_locale`: invalid type: integer `5`, expected a string"));
  EXPECT_REPLY(s.invoke("set_window_theme", {{"dark", true}}), ok(nullptr));
  EXPECT_REPLY(s.invoke("set_window_theme", {{"dark", nullptr}}), ok(nullptr));
}

TEST_F(ShellE2E, FrameworkCommandsFollowThePermissions) {
  Session& s = *session_;
  EXPECT_REPLY(s.invoke("plugin:app|version"), ok("2.2.8"));
  EXPECT_REPLY(s.invoke("plugin:window|maximize", {{"label", "main"}}), refused("Command plugin:window|maximize not allowed by ACL"));
  EXPECT_REPLY(s.invoke("plugin:updater|check"), refused("Command plugin:updater|check not allowed by ACL"));
  auto refused = s.invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_REPLY(s.invoke("plugin:clipboard-manager|write_text", {{"text", "tarnwick"}}), ok(nullptr));
}

TEST_F(ShellE2E, CallsWithoutTheKeyAreRefused) {
  Session& s = *session_;
  // Straight to the channel, bypassing the runtime that holds the key.
  Json r = s.async_script(
      std::string("const done = arguments[arguments.length - 1];") + kPostCallText +
      "Promise.all([post(JSON.stringify({cmd: 'core_version', args: {}, key: 'AAAAAAAAAAAAAAAAAAAA'})),"
      "             post(JSON.stringify({cmd: 'core_version', args: {}}))]).then(done, e => done(String(e)));");
  ASSERT_TRUE(r.is_array()) << r;
  for (const auto& reply : r) {
    EXPECT_EQ(reply["ok"], false);
    EXPECT_FALSE(reply.contains("value"));
  }
  EXPECT_EQ(r[0]["error"], "invalid invoke key");
}

// Frames that page script makes, a blank one and one of the program's own page, try a call
// with the real key, which page script can learn (the runtime passes each call through
// JSON.stringify): through a message handler of their own, and through the main frame's
// channel. Both are refused, while the main frame's calls still answer with that key.
TEST_F(ShellE2E, CallsFromFramesAreRefused) {
  Session& s = *session_;
  Json key = s.async_script(
      "const done = arguments[arguments.length - 1];"
      "const stringify = JSON.stringify;"
      "let key = null;"
      "JSON.stringify = function (v) { if (v && typeof v.key === 'string') key = v.key;"
      "                                return stringify.apply(this, arguments); };"
      "window.__TARNWICK_IPC__.invoke('core_version').finally(() => {"
      "  JSON.stringify = stringify;"
      "  const blank = document.createElement('iframe');"
      "  blank.className = 'frame-probe';"
      "  document.body.appendChild(blank);"
      "  const own = document.createElement('iframe');"
      "  own.className = 'frame-probe';"
      "  own.onload = () => done(key);"
      "  own.src = '/index.html';"
      "  document.body.appendChild(own);"
      "});");
  ASSERT_TRUE(key.is_string()) << key;
  EXPECT_EQ(plain(s.script("return [frames[0].location.href, frames[1].location.href];")),
            nlohmann::json::parse(R"(["about:blank", "tarnwick://localhost/index.html"])"));

  // Scripts of the frame itself (WebDriver runs them inside the frame).
  const char* attempt =
      "const done = arguments[arguments.length - 1];"
      "const text = JSON.stringify({cmd: 'core_version', args: {}, key: arguments[0]});"
      "const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;"
      "const own = handler ? handler.postMessage(text).then(t => JSON.parse(t), e => 'failed: ' + e)"
      "                    : Promise.resolve('no handler');"
      "own.then(ownReply => {"
      "  window.addEventListener('message', e => {"
      "    if (e.data && e.data.tarnwick === 'reply' && e.data.id === 'from-frame')"
      "      done({own: ownReply, parent: JSON.parse(e.data.text)});"
      "  });"
      "  setTimeout(() => done({own: ownReply, parent: 'no answer'}), 5000);"
      "  parent.postMessage({tarnwick: 'call', id: 'from-frame', text}, '*');"
      "});";
  for (int frame : {0, 1}) {
    Json to_frame = {{"id", frame}};
    ASSERT_EQ(http("POST", s.url("/frame"), &to_frame).status, 200);
    Json r = s.async_script(attempt, Json::array({key}));
    Json to_top = {{"id", nullptr}};
    http("POST", s.url("/frame"), &to_top);
    EXPECT_EQ(r["own"], "no handler") << "frame " << frame << ": " << r;
    EXPECT_REPLY(r["parent"], refused("calls are accepted only from the main frame"));
  }

  // The main frame, with the same key, through the runtime and straight to the channel.
  EXPECT_REPLY(s.invoke("core_version"), ok("tarnwick-core v1.2.1"));
  Json direct = s.async_script(std::string("const done = arguments[arguments.length - 1];") + kPostCallText +
                                   "post(JSON.stringify({cmd: 'core_version', args: {}, key: arguments[0]})).then(done);",
                               Json::array({key}));
  EXPECT_REPLY(direct, ok("tarnwick-core v1.2.1"));
  s.script("document.querySelectorAll('iframe.frame-probe').forEach(f => f.remove());");
}

TEST_F(ShellE2E, PolicyBlocksInlineScriptsAndNavigationStaysHome) {
  Session& s = *session_;
  s.script(
      "const el = document.createElement('script'); el.textContent = 'window.__inlineRan = true;';"
      "document.head.appendChild(el);");
  EXPECT_EQ(s.script("return window.__inlineRan === true;"), false);
  // A script from the page's own origin runs.
  EXPECT_TRUE(s.wait_for("document.querySelectorAll('script[src^=\"/assets/\"]').length === 1"));
  s.script("location.href = 'https://example.com/';");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s.script("return location.origin;"), "tarnwick://localhost");
}

TEST(ShellRestartE2E, LocalStorageAndWindowStateSurviveARestart) {
  Driver d(fresh_home("restart"));
  {
    Session s(d, program_path());
    ASSERT_TRUE(s.wait_for("document.readyState === 'complete'"));
    s.script("localStorage.setItem('tarnwick.e2e', 'kept');");
    // The window-state keeper writes its file as the window settles.
    fs::path state = d.home() / "config" / "dev.tarnwick.desktop" / ".window-state.json";
    ASSERT_TRUE(poll_until([&] { return fs::exists(state); }));
    std::ifstream in(state);
    Json j = Json::parse(in, nullptr, false);
    ASSERT_TRUE(j.contains("main")) << j;
    EXPECT_GE(j["main"]["width"].get<int>(), 980);
    EXPECT_GE(j["main"]["height"].get<int>(), 640);
    s.close();
  }
  // Let the first process write its storage and end.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Session again(d, program_path());
  ASSERT_TRUE(again.wait_for("document.readyState === 'complete'"));
  EXPECT_EQ(again.script("return localStorage.getItem('tarnwick.e2e');"), "kept");
}

}  // namespace

namespace {

// Runs the program with an environment edit and returns (status, standard error).
std::pair<int, std::string> run_program(const std::vector<std::pair<std::string, const char*>>& env) {
  tarnwick::ProcessSpec spec;
  spec.argv = {program_path()};
  spec.env = program_env();
  for (const auto& [k, v] : env) spec.env.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  auto r = tarnwick::run_process(spec);
  if (!r.ok()) return {-1, ""};
  return {r->exit_code.value_or(-1), r->err};
}

TEST(StartupE2E, NoDisplayEndsStartUpWithStatus101) {
  fs::path home = fresh_home("nodisplay");
  fs::create_directories(home);
  auto [status, err] = run_program({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"HOME", home.c_str()},
                                    {"XDG_CONFIG_HOME", (home / "c").c_str()}});
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("error al arrancar la aplicación tarnwick-fw: "), std::string::npos) << err;
  // Nothing of the program's own was written.
  EXPECT_FALSE(fs::exists(home / "c" / "dev.tarnwick.desktop" / ".window-state.json"));
}

}  // namespace
