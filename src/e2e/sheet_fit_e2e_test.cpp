// Every kind of sheet in the window at its smallest size: the sheet's actions stay whole,
// inside the window and inside the card, whatever its body holds (it scrolls beneath them).
#include <gtest/gtest.h>

#include <functional>

#include "../tests/git_http_server.h"
#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::testing::GitHttpServer;

namespace {

using SheetFitE2E = WindowSuite;

// The buttons of the topmost card's own actions (those of its body, not of a panel inside
// it): each one's box, whether it lies inside the window and the card, and whether a press
// at its middle reaches it (nothing drawn over it; a disabled one lets it through to its row).
const char* const kActionsPlaced =
    "const card = [...document.querySelectorAll('.sheet-card')].at(-1);"
    "if (!card) return null;"
    "const c = card.getBoundingClientRect(), body = card.querySelector('.sheet-body');"
    "const rows = [...card.querySelectorAll('.sheet-body > .sheet-actions, .sheet-body > .sheet-form > .sheet-actions')];"
    "const buttons = [];"
    "for (const row of rows) for (const b of row.querySelectorAll('button')) {"
    "  const r = b.getBoundingClientRect();"
    "  if (r.width === 0 || r.height === 0) continue;"
    "  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
    "  buttons.push({text: b.textContent.trim(), top: r.top, bottom: r.bottom, left: r.left, right: r.right,"
    "    inWindow: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,"
    "    inCard: r.top >= c.top && r.left >= c.left && r.bottom <= c.bottom && r.right <= c.right,"
    "    reached: b.contains(hit) || hit === row});"
    "}"
    "return {rows: rows.length, buttons, card: {top: c.top, bottom: c.bottom}, window: [innerWidth, innerHeight],"
    "  scrolls: body.scrollHeight > body.clientHeight + 1, sideways: body.scrollWidth > body.clientWidth + 1};";

TEST_F(SheetFitE2E, EveryKindKeepsItsActionsInsideTheCardAndTheWindowAtTheSmallestSize) {
  // A repository with a crowded stash list (the first stash of many files), a second
  // branch, a local change and a remote; a second one stopped in a merge; a third whose
  // remote asks for credentials.
  fs::path repo = repo_with_remote(work(), "fit");
  ASSERT_TRUE(run_git(repo, {"branch", "other"}));
  for (int i = 1; i <= 12; ++i) {
    write_file(repo / "notes.txt", "first line\nstash " + std::to_string(i) + "\n");
    if (i == 12)
      for (int f = 0; f < 30; ++f) write_file(repo / ("file-" + std::to_string(f) + ".txt"), "new file\n");
    ASSERT_TRUE(run_git(repo, {"stash", "push", "-q", "-u", "-m", "work in progress " + std::to_string(i)}));
  }
  write_file(repo / "notes.txt", "first line\nedited\n");

  fs::path merging = merge_stopped_repo(work() / "fit-merge");
  if (HasFailure()) return;

  fs::path guarded = repo_with_remote(work(), "fit-auth");
  GitHttpServer server(work(), "ana", "secret");
  ASSERT_TRUE(run_git(guarded, {"remote", "set-url", "origin", server.url("fit-auth-remote.git")}));
  write_file(guarded / "notes.txt", "first line\nsecond line\n");
  ASSERT_TRUE(run_git(guarded, {"commit", "-q", "-am", "Second line"}));

  open(repo, {{"tarnwick.ui.detailTab", "changes"}});
  Json smallest = {{"width", 980}, {"height", 640}};
  ASSERT_EQ(http("POST", s().url("/window/rect"), &smallest).status, 200);
  ASSERT_TRUE(s().wait_for("Math.abs(innerWidth - 980) < 4 && Math.abs(innerHeight - 640) < 4"));

  auto settings_item = [&](const std::string& label) {
    ASSERT_TRUE(click(".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(pick(label));
  };
  auto branch_menu = [&](const std::string& branch, const std::string& entry) {
    ASSERT_TRUE(click(".branch-chip"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.popover-panel .branch-row').length === 2"));
    ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", branch));
    ASSERT_TRUE(pick(entry));
  };
  struct Kind {
    const char* name;
    std::function<void()> open;
    const char* shown;  // what the sheet shows once it has loaded
  };
  const Kind kinds[] = {
      {"stash",
       [&] {
         ASSERT_TRUE(click_holding(".top-bar-actions .chip", "Stash"));
         ASSERT_TRUE(s().wait_for("document.querySelectorAll('.sheet-card .stash-row').length === 12"));
         ASSERT_TRUE(click(".stash-row[data-index='0']"));
       },
       ".sheet-card .filelist-diff .diff-line"},
      {"appearance", [&] { settings_item("Apariencia"); }, ".sheet-card .appearance-mode"},
      {"aiSettings", [&] { settings_item("Inteligencia artificial"); }, ".sheet-card .ai-settings"},
      {"output", [&] { settings_item("Licencia"); }, ".sheet-card .output-text"},
      {"clone",
       [&] {
         ASSERT_TRUE(click(".repo-chip"));
         ASSERT_TRUE(click_text(".popover-footer .btn", "Clonar…"));
       },
       ".sheet-card .clone-url"},
      {"confirmation",
       [&] {
         ASSERT_TRUE(click(".repo-chip"));
         ASSERT_TRUE(s().wait_for("document.querySelector('.popover-row .row-action')"));
         ASSERT_TRUE(click(".popover-row .row-action"));
       },
       ".sheet-card .check"},
      {"repoSettings", [&] { ASSERT_TRUE(click(".top-bar-actions .icon-btn[title='Ajustes del repositorio']")); },
       ".sheet-card .repo-settings-remote-url"},
      {"branchCompare", [&] { branch_menu("other", "Comparar con la rama actual"); }, ".sheet-card .compare-tabs"},
      {"renameBranch", [&] { branch_menu("other", "Renombrar rama…"); }, ".sheet-card .rename-field"},
      {"branchSwitch",
       [&] {
         ASSERT_TRUE(click(".branch-chip"));
         ASSERT_TRUE(s().wait_for("document.querySelectorAll('.popover-panel .branch-row').length === 2"));
         ASSERT_TRUE(click_text(".branch-row .row-title", "other"));
       },
       ".sheet-card .sheet-actions .btn"},
      {"blame",
       [&] {
         ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
         ASSERT_TRUE(right_click(".ex-row .ex-name", "notes.txt"));
         ASSERT_TRUE(pick("Ver blame"));
       },
       ".sheet-card .blame-line"},
      {"createTag",
       [&] {
         ASSERT_TRUE(click(".side-rail-item[data-tab='tags']"));
         ASSERT_TRUE(s().wait_for("document.querySelector('.tags-new')"));
         ASSERT_TRUE(click(".tags-new"));
       },
       ".sheet-card .tag-name-field"},
      {"conflicts", [&] { open(merging); }, ".sheet-card .cf-file"},
      {"auth",
       [&] {
         open(guarded, {{"tarnwick.ui.detailTab", "changes"}});
         ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push.accent:not([disabled])')"));
         ASSERT_TRUE(click(".sync-push"));
         settled();
         ASSERT_TRUE(click_text(".toast.error .toast-actions .btn", "Reintentar"));
       },
       ".sheet-card .auth-user"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    kind.open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s().wait_for(std::string("document.querySelector('") + kind.shown + "')", std::chrono::seconds(20)));
    s().async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    Json at = s().script(kActionsPlaced);
    ASSERT_TRUE(at.is_object()) << at;
    EXPECT_GE(at["rows"].get<int>(), 1) << at;
    ASSERT_FALSE(at["buttons"].empty()) << at;
    // Nor does the body scroll sideways, which would cut its content at the edge.
    EXPECT_EQ(at["sideways"], false) << at;
    for (const Json& b : at["buttons"]) {
      EXPECT_EQ(b["inWindow"], true) << b << " " << at["window"];
      EXPECT_EQ(b["inCard"], true) << b << " " << at["card"];
      EXPECT_EQ(b["reached"], true) << b;
    }
    if (std::string(kind.name) == "stash") {
      // The crowded one scrolls at this size: the actions stay put over what scrolls.
      EXPECT_EQ(at["scrolls"], true) << at;
      const Json theme = s().script("return document.documentElement.dataset.theme || '';");
      for (const char* name : {"light", "dark"}) {
        s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({name}));
        shot(std::string("sheet-fit-stash-") + name);
      }
      s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({theme}));
    }
    press("\uE00C");  // Escape
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null")) << kind.name;
  }
  Json wide = {{"width", 1280}, {"height", 820}};
  http("POST", s().url("/window/rect"), &wide);
}

}  // namespace
