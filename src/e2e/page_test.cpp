// The page in the real window: its empty state, language, themes, keys, sheets and a
// repository opened against the real back end.
#include <gtest/gtest.h>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

class PageE2E : public WindowSuite {
 protected:
  // Opens the appearance sheet from the settings menu.
  void open_appearance() {
    ASSERT_TRUE(click(".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu')"));
    ASSERT_TRUE(click(".ctx-menu .ctx-item"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .appearance-mode')"));
  }
};

TEST_F(PageE2E, EmptyStateInSpanishThenEnglishAfterChoosingIt) {
  ASSERT_TRUE(s().wait_for("document.querySelector('.empty-state')"));
  EXPECT_EQ(text(".empty-title"), "Abre un repositorio para empezar");
  EXPECT_EQ(s().script("return document.querySelector('.side-rail') === null && document.querySelector('.status-bar') === null;"), true);
  EXPECT_EQ(s().script("return getComputedStyle(document.querySelector('.empty-state .btn.primary')).backgroundColor;"), "rgb(14, 102, 86)");
  shot("page-empty");

  open_appearance();
  choose(".appearance-language", "en");
  ASSERT_TRUE(s().wait_for("document.querySelector('.empty-title').textContent === 'Open a repository to get started'"));
  EXPECT_EQ(text(".sheet-title"), "Appearance");
  EXPECT_EQ(s().script("return localStorage.getItem('tarnwick.ui.language');"), "en");
  // The document's language follows the interface language.
  EXPECT_EQ(s().script("return document.documentElement.lang;"), "en");
  // The back end answers in the chosen language too.
  Json wrong = s().invoke("get_status", {{"repo", "/nowhere/"}});
  ASSERT_EQ(wrong["ok"], false) << wrong;
  EXPECT_EQ(wrong["error"]["message"], "Repository not open: /nowhere/") << wrong;

  choose(".appearance-language", "es");
  ASSERT_TRUE(s().wait_for("document.querySelector('.empty-title').textContent === 'Abre un repositorio para empezar'"));
  EXPECT_EQ(s().script("return document.documentElement.lang;"), "es");
  press("\uE00C");  // Escape
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
}

TEST_F(PageE2E, DarkAndLightThemesSetTheAttributeAndTheWindowTheme) {
  open_appearance();
  ASSERT_TRUE(click(".appearance-mode [data-mode='dark']"));
  ASSERT_TRUE(s().wait_for("document.documentElement.dataset.theme === 'dark'"));
  // The web view's colour scheme follows the window theme the page asked for.
  EXPECT_TRUE(s().wait_for("matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_EQ(s().script("return getComputedStyle(document.body).backgroundColor;"), "rgb(26, 26, 29)");

  ASSERT_TRUE(click(".appearance-mode [data-mode='light']"));
  ASSERT_TRUE(s().wait_for("document.documentElement.dataset.theme === 'light'"));
  EXPECT_TRUE(s().wait_for("!matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_EQ(s().script("return getComputedStyle(document.body).backgroundColor;"), "rgb(244, 244, 245)");
  EXPECT_EQ(s().script("return localStorage.getItem('tarnwick.appearanceMode');"), "light");

  // An accent recolours the accent tokens and picks a readable text colour.
  s().script(
      "const p = document.querySelector('.sheet-card input[type=color]'); p.value = '#3aa189';"
      "p.dispatchEvent(new Event('input', {bubbles: true}));");
  ASSERT_TRUE(s().wait_for("document.documentElement.style.getPropertyValue('--accent') === '#3aa189'"));
  EXPECT_EQ(s().script("return document.documentElement.style.getPropertyValue('--accent-contrast');"), "#06120f");
  ASSERT_TRUE(click(".sheet-actions .btn.primary"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
}

TEST_F(PageE2E, ReloadFindAndPrintKeysDoNothing) {
  s().script("window.__pageMarker = 7;");
  press("\uE035");  // F5
  for (const char* letter : {"r", "f", "p"}) {
    Json actions = {{"actions",
                     Json::array({{{"type", "key"},
                                   {"id", "kb"},
                                   {"actions", Json::array({{{"type", "keyDown"}, {"value", "\uE009"}},
                                                            {{"type", "keyDown"}, {"value", letter}},
                                                            {{"type", "keyUp"}, {"value", letter}},
                                                            {{"type", "keyUp"}, {"value", "\uE009"}}})}}})}};
    http("POST", s().url("/actions"), &actions);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(s().script("return window.__pageMarker;"), 7);
}

TEST_F(PageE2E, EscapeClosesAnOpenSheet) {
  // A fresh page load, so no key state of the earlier tests is left.
  s().script("window.__beforeReload = true; setTimeout(() => location.reload(), 0);");
  ASSERT_TRUE(s().wait_for("!window.__beforeReload && document.querySelector('.empty-state')"));
  open_appearance();
  press("\uE00C");
  EXPECT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
  // A press outside the card closes it too.
  open_appearance();
  s().script("document.querySelector('.sheet-overlay').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));");
  EXPECT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
}

// The controls of a confirmation show their whole focus ring: no box around them cuts it,
// whichever the user reaches with the keyboard.
TEST_F(PageE2E, ConfirmationControlsShowTheirWholeFocusRing) {
  fs::path repo = make_repo(work() / "ring");
  open(repo);
  ASSERT_TRUE(click(".repo-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.popover-row .row-action')"));
  ASSERT_TRUE(click(".popover-row .row-action"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .sheet-actions .btn.primary') === document.activeElement"));
  // The focused control's ring (its box grown by the outline's width and offset), and the
  // boxes around it that clip what overflows them.
  const std::string ring =
      "const b = document.activeElement, st = getComputedStyle(b), r = b.getBoundingClientRect();"
      "const out = parseFloat(st.outlineWidth) + parseFloat(st.outlineOffset);"
      "const cut = []; for (let e = b.parentElement; e; e = e.parentElement) { const c = getComputedStyle(e);"
      "  if (c.overflowX === 'visible' && c.overflowY === 'visible') continue;"
      "  const x = e.getBoundingClientRect(), left = x.left + e.clientLeft, top = x.top + e.clientTop;"
      "  if (r.left - out < left - 0.5 || r.top - out < top - 0.5 || r.right + out > left + e.clientWidth + 0.5 ||"
      "      r.bottom + out > top + e.clientHeight + 0.5) cut.push(e.className || e.tagName); }"
      "return {control: b.textContent || b.type, ring: st.outlineStyle + ' ' + out, cut};";
  auto key = [&](bool shift) {
    Json actions = {{"actions", Json::array({{{"type", "key"}, {"id", "kb"}, {"actions", Json::array()}}})}};
    Json& steps = actions["actions"][0]["actions"];
    if (shift) steps.push_back({{"type", "keyDown"}, {"value", "\uE008"}});
    steps.push_back({{"type", "keyDown"}, {"value", "\uE004"}});
    steps.push_back({{"type", "keyUp"}, {"value", "\uE004"}});
    if (shift) steps.push_back({{"type", "keyUp"}, {"value", "\uE008"}});
    http("POST", s().url("/actions"), &actions);
  };
  // Back to the cancel button and the check box, then forward to the action again.
  for (auto [shift, control] : {std::pair{true, "Cancelar"}, {true, "checkbox"}, {false, "Cancelar"}, {false, "Quitar repositorio"}}) {
    key(shift);
    Json at = s().script(ring);
    EXPECT_EQ(at["control"], control) << at;
    EXPECT_EQ(at["cut"], Json::array()) << at;
  }
  shot("page-confirm-ring");
  press("\uE00C");
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
}

// The remembered repositories are opened through the back end when the page starts, and the
// shell shows the one that was active; a screenshot is kept for a person to look at.
TEST(PageRepositoryE2E, ARememberedRepositoryOpensInTheShell) {
  Driver d(fresh_home("page-repo"));
  fs::path repo = make_repo(d.home() / "work" / "demo", {{"README.md", "demo\n"}});
  write_file(repo / "README.md", "demo\nchanged\n");
  write_file(repo / "new.txt", "new\n");

  Session s(d, program_path());
  Page p(&s);
  ASSERT_TRUE(s.wait_for("document.querySelector('.app-shell')"));
  std::string key = p.open(repo, Json::object(), false);
  ASSERT_TRUE(s.wait_for("document.querySelector('.side-rail')"));
  EXPECT_EQ(p.text(".top-bar .chip.wide .chip-text"), "demo");
  EXPECT_EQ(s.script("return document.querySelector('.top-bar .chip.wide').title;"), key);
  EXPECT_NE(p.text(".status-bar").find("main"), std::string::npos);
  EXPECT_TRUE(s.wait_for("document.querySelectorAll('.ex-row').length === 2"));
  EXPECT_GT(fs::file_size(p.shot("page-shell")), 1000u);
}

}  // namespace
