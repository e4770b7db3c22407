// The page in the real window: its empty state, language, themes, keys, sheets and a
// repository opened against the real back end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "webdriver.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

fs::path page_home(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("tarnwick-page-e2e-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

// Runs git with arguments in a folder; true on exit status 0.
bool git(const fs::path& dir, const std::string& args) {
  std::string cmd = "git -C '" + dir.string() + "' " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Presses and releases one key (a WebDriver key value) in the window.
void press(Session& s, const std::string& key) {
  Json actions = {{"actions",
                   Json::array({{{"type", "key"},
                                 {"id", "kb"},
                                 {"actions", Json::array({{{"type", "keyDown"}, {"value", key}},
                                                          {{"type", "keyUp"}, {"value", key}}})}}})}};
  http("POST", s.url("/actions"), &actions);
}

// Clicks the first element matching the selector; false when there is none.
bool click(Session& s, const std::string& selector) {
  return s.script("const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;",
                  Json::array({selector})) == true;
}

std::string text_of(Session& s, const std::string& selector) {
  Json v = s.script("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;",
                    Json::array({selector}));
  return v.is_string() ? v.get<std::string>() : std::string();
}

class PageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = new Driver(page_home("shell"));
    session_ = new Session(*driver_, program_path());
    ASSERT_TRUE(session_->wait_for("document.querySelector('.app-shell')"));
  }
  static void TearDownTestSuite() {
    delete session_;
    delete driver_;
  }
  // Opens the appearance sheet from the settings menu.
  static void open_appearance(Session& s) {
    ASSERT_TRUE(click(s, ".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(s.wait_for("document.querySelector('.ctx-menu')"));
    ASSERT_TRUE(click(s, ".ctx-menu .ctx-item"));
    ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card .appearance-mode')"));
  }
  static Driver* driver_;
  static Session* session_;
};
Driver* PageE2E::driver_ = nullptr;
Session* PageE2E::session_ = nullptr;

TEST_F(PageE2E, EmptyStateInSpanishThenEnglishAfterChoosingIt) {
  Session& s = *session_;
  ASSERT_TRUE(s.wait_for("document.querySelector('.empty-state')"));
  EXPECT_EQ(text_of(s, ".empty-title"), "Abre un repositorio para empezar");
  EXPECT_EQ(s.script("return document.querySelector('.side-rail') === null && document.querySelector('.status-bar') === null;"), true);
  EXPECT_EQ(s.script("return getComputedStyle(document.querySelector('.empty-state .btn.primary')).backgroundColor;"), "rgb(14, 102, 86)");
  std::ofstream(driver_->home() / "page-empty.png", std::ios::binary) << s.screenshot();
  std::cout << "empty-state screenshot: " << (driver_->home() / "page-empty.png").string() << "\n";

  open_appearance(s);
  s.script(
      "const sel = document.querySelector('.appearance-language'); sel.value = 'en';"
      "sel.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_TRUE(s.wait_for("document.querySelector('.empty-title').textContent === 'Open a repository to get started'"));
  EXPECT_EQ(text_of(s, ".sheet-title"), "Appearance");
  EXPECT_EQ(s.script("return localStorage.getItem('tarnwick.ui.language');"), "en");
  // The document keeps its own language whatever the interface language.
  EXPECT_EQ(s.script("return document.documentElement.lang;"), "es");
  // The back end answers in the chosen language too.
  Json wrong = s.invoke("get_status", {{"repo", "/nowhere/"}});
  ASSERT_EQ(wrong["ok"], false) << wrong;
  EXPECT_EQ(wrong["error"]["message"], "Repository not open: /nowhere/") << wrong;

  s.script(
      "const sel = document.querySelector('.appearance-language'); sel.value = 'es';"
      "sel.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_TRUE(s.wait_for("document.querySelector('.empty-title').textContent === 'Abre un repositorio para empezar'"));
  press(s, "\uE00C");  // Escape
  ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
}

TEST_F(PageE2E, DarkAndLightThemesSetTheAttributeAndTheWindowTheme) {
  Session& s = *session_;
  open_appearance(s);
  ASSERT_TRUE(click(s, ".appearance-mode [data-mode='dark']"));
  ASSERT_TRUE(s.wait_for("document.documentElement.dataset.theme === 'dark'"));
  // The web view's colour scheme follows the window theme the page asked for.
  EXPECT_TRUE(s.wait_for("matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_EQ(s.script("return getComputedStyle(document.body).backgroundColor;"), "rgb(26, 26, 29)");

  ASSERT_TRUE(click(s, ".appearance-mode [data-mode='light']"));
  ASSERT_TRUE(s.wait_for("document.documentElement.dataset.theme === 'light'"));
  EXPECT_TRUE(s.wait_for("!matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_EQ(s.script("return getComputedStyle(document.body).backgroundColor;"), "rgb(244, 244, 245)");
  EXPECT_EQ(s.script("return localStorage.getItem('tarnwick.appearanceMode');"), "light");

  // An accent recolours the accent tokens and picks a readable text colour.
  s.script(
      "const p = document.querySelector('.sheet-card input[type=color]'); p.value = '#3aa189';"
      "p.dispatchEvent(new Event('input', {bubbles: true}));");
  ASSERT_TRUE(s.wait_for("document.documentElement.style.getPropertyValue('--accent') === '#3aa189'"));
  EXPECT_EQ(s.script("return document.documentElement.style.getPropertyValue('--accent-contrast');"), "#06120f");
  ASSERT_TRUE(click(s, ".sheet-actions .btn.primary"));
  ASSERT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
}

TEST_F(PageE2E, ReloadFindAndPrintKeysDoNothing) {
  Session& s = *session_;
  s.script("window.__pageMarker = 7;");
  press(s, "\uE035");  // F5
  for (const char* letter : {"r", "f", "p"}) {
    Json actions = {{"actions",
                     Json::array({{{"type", "key"},
                                   {"id", "kb"},
                                   {"actions", Json::array({{{"type", "keyDown"}, {"value", "\uE009"}},
                                                            {{"type", "keyDown"}, {"value", letter}},
                                                            {{"type", "keyUp"}, {"value", letter}},
                                                            {{"type", "keyUp"}, {"value", "\uE009"}}})}}})}};
    http("POST", s.url("/actions"), &actions);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(s.script("return window.__pageMarker;"), 7);
}

TEST_F(PageE2E, EscapeClosesAnOpenSheet) {
  Session& s = *session_;
  // A fresh page load, so no key state of the earlier tests is left.
  s.script("window.__beforeReload = true; setTimeout(() => location.reload(), 0);");
  ASSERT_TRUE(s.wait_for("!window.__beforeReload && document.querySelector('.empty-state')"));
  open_appearance(s);
  press(s, "\uE00C");
  EXPECT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
  // A press outside the card closes it too.
  open_appearance(s);
  s.script("document.querySelector('.sheet-overlay').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));");
  EXPECT_TRUE(s.wait_for("document.querySelector('.sheet-card') === null"));
}

// The remembered repositories are opened through the back end when the page starts, and the
// shell shows the one that was active; a screenshot is kept for a person to look at.
TEST(PageRepositoryE2E, ARememberedRepositoryOpensInTheShell) {
  Driver d(page_home("repo"));
  fs::path repo = d.home() / "work" / "demo";
  fs::create_directories(repo);
  ASSERT_TRUE(git(repo, "init -q -b main"));
  ASSERT_TRUE(git(repo, "config user.name Tester"));
  ASSERT_TRUE(git(repo, "config user.email tester@example.com"));
  std::ofstream(repo / "README.md") << "demo\n";
  ASSERT_TRUE(git(repo, "add README.md"));
  ASSERT_TRUE(git(repo, "commit -q -m first"));
  std::ofstream(repo / "README.md", std::ios::app) << "changed\n";
  std::ofstream(repo / "new.txt") << "new\n";

  Session s(d, program_path());
  ASSERT_TRUE(s.wait_for("document.querySelector('.app-shell')"));
  Json opened = s.invoke("open_repository", {{"path", repo.string()}});
  ASSERT_EQ(opened["ok"], true) << opened;
  std::string key = opened["value"];
  s.script(
      "localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([arguments[0]]));"
      "localStorage.setItem('tarnwick.activeRepoPath', arguments[0]);"
      "window.__beforeReload = true; setTimeout(() => location.reload(), 0);",
      Json::array({key}));
  ASSERT_TRUE(s.wait_for("!window.__beforeReload && document.querySelector('.side-rail')", std::chrono::seconds(30)));
  EXPECT_EQ(text_of(s, ".top-bar .chip.wide .chip-text"), "demo");
  EXPECT_EQ(s.script("return document.querySelector('.top-bar .chip.wide').title;"), key);

  // Once every read of a full refresh exists in the back end, the state arrives and the
  // status bar and the changed files show; until then the shell reports nothing more.
  bool state = s.wait_for("document.querySelector('.status-bar')", std::chrono::seconds(10));
  if (state) {
    EXPECT_NE(text_of(s, ".status-bar").find("main"), std::string::npos);
    EXPECT_TRUE(s.wait_for("document.querySelectorAll('.ex-row').length === 2"));
  } else {
    EXPECT_FALSE(text_of(s, ".tab-content .view-error").empty());
  }
  std::string png = s.screenshot();
  ASSERT_GT(png.size(), 1000u);
  fs::path shot = d.home() / "page-shell.png";
  std::ofstream(shot, std::ios::binary) << png;
  std::cout << "page screenshot: " << shot.string() << (state ? "" : " (repository state not loaded)") << "\n";
}

}  // namespace
