// The daily loop in the real window on real repositories with a bare remote: the changes
// view with staging, discarding, the large-diff gate, commit and amend; branches with their
// sheets; the synchronisation chips against the remote and a second clone; cloning and
// tagging. One program start serves every test; each builds its own repository. The
// screenshots are written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "picture.h"
#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::to_json_text;

namespace {

class DailyE2E : public WindowSuite {
 protected:
  // Reloads the page on the repository as its only open one, on the changes tab, in the
  // given mode.
  std::string show(const fs::path& repo, const std::string& mode = "light", bool tree = true) {
    std::string key = open(repo, {{"tarnwick.ui.detailTab", "changes"},
                                  {"tarnwick.ui.inspectorOpen", "0"},
                                  {"tarnwick.ui.changesTree", tree ? "1" : "0"},
                                  {"tarnwick.appearanceMode", mode}});
    EXPECT_TRUE(s().wait_for("document.querySelector('.commit-box')"));
    return key;
  }
  // The explorer row of a file name, clicked on one of its parts ("" for the row itself).
  bool click_row(const std::string& name, const std::string& part = "") {
    return s().script(
               "const row = [...document.querySelectorAll('.ex-row')].find(r => r.querySelector('.ex-name').textContent === arguments[0]);"
               "if (!row) return false; const el = arguments[1] ? row.querySelector(arguments[1]) : row;"
               "if (!el) return false; el.click(); return true;",
               Json::array({name, part})) == true;
  }
  std::string head(const fs::path& dir, const std::string& rev = "HEAD") { return git_output(dir, {"rev-parse", rev}); }
  // Takes the screenshot and checks that in the empty lower part of each pane the picture
  // holds the colour the page gives that point (the first opaque background from the
  // element there up), and that this colour belongs to the mode.
  void shot_in_mode(const std::string& name, const std::string& mode, const std::vector<std::string>& panes) {
    Picture picture(read_file(shot(name)));
    ASSERT_GT(picture.width(), 0) << name;
    Json grounds = s().script(
        "return arguments[0].map(sel => { const e = document.querySelector(sel); if (!e) return {sel};"
        "  const r = e.getBoundingClientRect(), x = Math.round(r.left + r.width / 2), y = Math.round(r.bottom - 6);"
        "  let c = '';"
        "  for (let n = document.elementFromPoint(x, y); n && !c.startsWith('rgb('); n = n.parentElement) c = getComputedStyle(n).backgroundColor;"
        "  return {sel, x: Math.round(x * devicePixelRatio), y: Math.round(y * devicePixelRatio), rgb: (c.match(/\\d+/g) || []).map(Number)}; });",
        Json::array({panes}));
    for (const Json& g : grounds) {
      SCOPED_TRACE(name + " " + to_json_text(g));
      ASSERT_EQ(g.value("rgb", Json::array()).size(), 3u);
      Rgb want{g["rgb"][0].get<int>(), g["rgb"][1].get<int>(), g["rgb"][2].get<int>()};
      Rgb seen = picture.at(g["x"].get<int>(), g["y"].get<int>());
      int off = std::max({std::abs(seen.r - want.r), std::abs(seen.g - want.g), std::abs(seen.b - want.b)});
      EXPECT_LE(off, 3) << "drawn: " << seen.r << ", " << seen.g << ", " << seen.b;
      if (mode == "dark")
        EXPECT_LT(want.luma(), 80);
      else
        EXPECT_GT(want.luma(), 180);
    }
  }
};

// A repository fresh from git init on a branch other than main, a file in it: the page opens
// on the changes view and the commit box, names the branch with no commit yet, shows the
// history's empty state, and makes the first commit, which the history then shows.
TEST_F(DailyE2E, FromGitInitToTheFirstCommitAndItsHistory) {
  fs::path repo = fresh_repo(work() / "fresh", "trunk", {{"notes.txt", "first line\n"}});
  show(repo);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 1"));
  EXPECT_EQ(count(".commit-summary"), 1);
  EXPECT_NE(text(".top-bar").find("trunk"), std::string::npos) << text(".top-bar");
  EXPECT_NE(text(".status-bar").find("trunk"), std::string::npos) << text(".status-bar");

  ASSERT_TRUE(click(".side-rail-item[data-tab='history']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-empty')"));
  EXPECT_EQ(text(".history-empty .empty-title"), "Todavía no hay commits");
  EXPECT_EQ(count(".history-row"), 0);
  shot("fresh-history-empty");

  ASSERT_TRUE(click(".side-rail-item[data-tab='changes']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.commit-box')"));
  ASSERT_TRUE(click_row("notes.txt", ".ex-dot"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-dot.yes:not(.static)').length === 1"));
  type(".commit-summary", "First commit");
  ASSERT_TRUE(click(".commit-button"));
  EXPECT_TRUE(toast_shown("Commit creado"));
  EXPECT_EQ(git_output(repo, {"log", "--format=%s", "trunk"}), "First commit");
  EXPECT_EQ(git_output(repo, {"symbolic-ref", "HEAD"}), "refs/heads/trunk");
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-empty')"));

  ASSERT_TRUE(click(".side-rail-item[data-tab='history']"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.history-row').length === 1"));
  EXPECT_EQ(text(".history-row .history-subject"), "First commit");
  EXPECT_EQ(text(".history-row .history-oid"), git_output(repo, {"rev-parse", "--short=7", "trunk"}));
  EXPECT_EQ(count(".history-empty"), 0);
  shot("fresh-history-first-commit");
}

TEST_F(DailyE2E, StageDiscardCommitAmendAndTheLargeDiffGate) {
  fs::path repo = repo_with_remote(work(), "daily");
  fs::path bare = work() / "daily-remote.git";
  write_file(repo / "notes.txt", "first line\nsecond line\n");
  write_file(repo / "src/app/main.cpp", "int main() {\n  return 0;\n}\n");
  write_file(repo / "src/app/util.cpp", "// helpers\nint twice(int x) { return 2 * x; }\n");
  std::string big;
  for (int i = 1; i <= 2001; ++i) big += "line " + std::to_string(i) + "\n";
  write_file(repo / "big.txt", big);
  write_file(repo / "scratch.txt", "temporary\n");
  write_file(repo / "scratch2.txt", "temporary too\n");
  show(repo);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 6"));
  EXPECT_EQ(text(".ex-folder"), "src/app");
  shot("daily-changes-tree-light");

  // The 2,001-line file waits behind the gate until asked.
  ASSERT_TRUE(click_row("big.txt"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.diff-gate')"));
  EXPECT_EQ(s().script("return document.querySelectorAll('.diff-line').length;"), 0);
  ASSERT_TRUE(click_text(".diff-gate .btn", "Mostrar de todas formas"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.diff-line').length > 10"));
  EXPECT_LT(s().script("return document.querySelectorAll('.diff-line').length;").get<int>(), 200);

  // A side-by-side diff of a changed file.
  ASSERT_TRUE(click_row("notes.txt"));
  ASSERT_TRUE(click_text(".diff-layout .seg", "Lado a lado"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.diff-split-row .diff-cell.add')"));
  shot("daily-diff-side-by-side");
  ASSERT_TRUE(click_text(".diff-layout .seg", "Unificado"));

  // Stage a folder, then a file.
  ASSERT_TRUE(click(".ex-folder-row [aria-label='Preparar']"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-dot.yes:not(.static)').length === 2"));
  EXPECT_EQ(git_output(repo, {"diff", "--cached", "--name-only"}), "src/app/main.cpp\nsrc/app/util.cpp");
  ASSERT_TRUE(click_row("notes.txt", ".ex-dot"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-dot.yes:not(.static)').length === 3"));

  // Discard asks first; with its box ticked it asks no more.
  ASSERT_TRUE(click_row("scratch.txt", "[aria-label='Descartar cambios']"));
  confirm("¿Descartar los cambios de 'scratch.txt'?", true);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 5"));
  EXPECT_FALSE(fs::exists(repo / "scratch.txt"));
  ASSERT_TRUE(click_row("scratch2.txt", "[aria-label='Descartar cambios']"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 4"));
  EXPECT_EQ(s().script("return document.querySelector('.sheet-card') === null;"), true);
  EXPECT_FALSE(fs::exists(repo / "scratch2.txt"));
  ASSERT_TRUE(click_row("big.txt", "[aria-label='Descartar cambios']"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 3"));

  // Commit the staged files with a summary and a description.
  type(".commit-summary", "  Add the app  ");
  type(".commit-description", "Main and helpers.");
  EXPECT_EQ(text(".commit-button"), "Commit 3 archivos");
  ASSERT_TRUE(click(".commit-button"));
  EXPECT_TRUE(toast_shown("Commit creado"));
  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%B"}), "Add the app\n\nMain and helpers.");
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-empty')"));
  EXPECT_EQ(text(".ex-empty"), "El árbol de trabajo está limpio");

  // Amend the unpublished commit from the history, with a new summary.
  ASSERT_TRUE(click(".side-rail-item[data-tab='history']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-row')"));
  ASSERT_TRUE(right_click(".history-row .history-subject", "Add the app"));
  ASSERT_TRUE(pick("Enmendar commit…"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.commit-amend-notice')"));
  type(".commit-summary", "Add the app and its helpers");
  ASSERT_TRUE(click(".commit-button"));
  EXPECT_TRUE(toast_shown("Último commit enmendado"));
  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%s"}), "Add the app and its helpers");
  EXPECT_EQ(git_output(repo, {"rev-list", "--count", "HEAD"}), "2");

  // Push it, then amend the published commit: the push chip turns into a forced push.
  dismiss_toasts();
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push.accent:not([disabled])')"));
  ASSERT_TRUE(click(".sync-push"));
  EXPECT_TRUE(toast_shown("Push completado"));
  EXPECT_EQ(head(bare, "main"), head(repo));
  ASSERT_TRUE(click(".side-rail-item[data-tab='history']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-row')"));
  ASSERT_TRUE(right_click(".history-row .history-subject", "Add the app and its helpers"));
  ASSERT_TRUE(pick("Enmendar commit…"));
  confirm("Enmendar requerirá un push forzado");
  ASSERT_TRUE(s().wait_for("document.querySelector('.commit-amend-notice')"));
  type(".commit-summary", "Add the app, amended after publishing");
  ASSERT_TRUE(click(".commit-button"));
  EXPECT_TRUE(toast_shown("Último commit enmendado"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push') && document.querySelector('.sync-push').textContent.startsWith('Push forzado')"));
  ASSERT_TRUE(click(".sync-push"));
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.sheet-title')].length > 0"));
  s().script("const b = [...document.querySelectorAll('.sheet-card .sheet-actions .btn')]; b[b.length - 1].click();");
  EXPECT_TRUE(toast_shown("Push completado"));
  EXPECT_EQ(head(bare, "main"), head(repo));
  EXPECT_EQ(git_output(bare, {"log", "-1", "--format=%s", "main"}), "Add the app, amended after publishing");

  // The list and the dark theme, for a person to look at and drawn in their mode.
  write_file(repo / "notes.txt", "first line\nthird line\n");
  write_file(repo / "src/app/extra.cpp", "int extra = 3;\n");
  show(repo, "dark", false);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 2 && document.querySelector('.ex-dir')"));
  shot_in_mode("daily-changes-list-dark", "dark", {".explorer", ".diff-pane"});
  show(repo, "dark", true);
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-folder')"));
  shot("daily-changes-tree-dark");
  show(repo, "light", false);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ex-row').length === 2"));
  shot_in_mode("daily-changes-list-light", "light", {".explorer", ".diff-pane"});
}

TEST_F(DailyE2E, BranchesCreatedSwitchedWithTheirChangesRenamedAndDeleted) {
  fs::path repo = repo_with_remote(work(), "branches");
  fs::path bare = work() / "branches-remote.git";
  show(repo);

  // Create a branch from the popover; it is checked out, then published.
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.branch-new')"));
  type(".branch-new", "feature/one");
  ASSERT_TRUE(click(".popover-footer .btn.primary"));
  settled();
  EXPECT_EQ(git_output(repo, {"branch", "--show-current"}), "feature/one");
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-publish.accent')"));
  ASSERT_TRUE(click(".sync-publish"));
  EXPECT_TRUE(toast_shown("Push completado"));
  EXPECT_EQ(head(bare, "feature/one"), head(repo));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push') && !document.querySelector('.sync-publish')"));

  // Switch to main carrying a local change (a fetch refreshes what the page knows).
  write_file(repo / "notes.txt", "first line\nchanged on the way\n");
  ASSERT_TRUE(click(".sync-fetch"));
  settled();
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.branch-row').length === 2"));
  shot("daily-branch-popover");
  ASSERT_TRUE(click_text(".branch-row .row-title", "main"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-title') && document.querySelector('.sheet-title').textContent === 'Cambiar a «main» con cambios locales'"));
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Llevar a «main»"));
  settled();
  EXPECT_EQ(git_output(repo, {"branch", "--show-current"}), "main");
  EXPECT_EQ(git_output(repo, {"status", "--porcelain"}), " M notes.txt");

  // Switch back leaving the change in a stash here.
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.branch-row').length === 2"));
  ASSERT_TRUE(click_text(".branch-row .row-title", "feature/one"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-actions')"));
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Dejar aquí"));
  settled();
  EXPECT_EQ(git_output(repo, {"branch", "--show-current"}), "feature/one");
  EXPECT_EQ(git_output(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(git_output(repo, {"stash", "list", "--format=%s"}), "On main: Tarnwick: before switching to feature/one");

  // Rename the branch through its sheet.
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.branch-row').length === 2"));
  ASSERT_TRUE(right_click(".branch-row .row-title", "feature/one"));
  ASSERT_TRUE(pick("Renombrar rama…"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.rename-field')"));
  type(".rename-field", "  feature/renamed ");
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Guardar"));
  EXPECT_TRUE(toast_shown("Rama renombrada a 'feature/renamed'"));
  EXPECT_EQ(git_output(repo, {"branch", "--show-current"}), "feature/renamed");

  // Delete another branch after its confirmation.
  ASSERT_TRUE(run_git(repo, {"branch", "old-work"}));
  ASSERT_TRUE(click(".sync-fetch"));
  settled();
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.branch-row .row-title')].some(e => e.textContent === 'old-work')"));
  ASSERT_TRUE(right_click(".branch-row .row-title", "old-work"));
  ASSERT_TRUE(pick("Eliminar rama"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card')"));
  s().script("const b = [...document.querySelectorAll('.sheet-card .sheet-actions .btn')]; b[b.length - 1].click();");
  EXPECT_TRUE(toast_shown("Rama 'old-work' eliminada"));
  EXPECT_EQ(git_output(repo, {"branch", "--list", "old-work"}), "");
}

TEST_F(DailyE2E, FetchPullPullWithMergeAndARejectedPushThatOffersAPull) {
  fs::path repo = repo_with_remote(work(), "sync");
  fs::path bare = work() / "sync-remote.git";
  fs::path other = work() / "sync-other";
  ASSERT_TRUE(run_git(work(), {"clone", "-q", bare.string(), other.string()}));
  auto commit_other = [&](const std::string& file) {
    EXPECT_TRUE(run_git(other, {"pull", "-q", "--no-rebase", "origin", "main"}));
    write_file(other / file, file + "\n");
    EXPECT_TRUE(run_git(other, {"add", file}));
    EXPECT_TRUE(run_git(other, {"commit", "-q", "-m", "Other " + file}));
    EXPECT_TRUE(run_git(other, {"push", "-q", "origin", "main"}));
  };
  show(repo);

  // Fetch sees the other clone's commit; pull brings it.
  commit_other("a.txt");
  ASSERT_TRUE(click(".sync-fetch"));
  EXPECT_TRUE(toast_shown("Fetch completado"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-pull.accent') && document.querySelector('.sync-pull').textContent.includes('↓1')"));
  ASSERT_TRUE(click(".sync-pull"));
  EXPECT_TRUE(toast_shown("Pull completado"));
  EXPECT_EQ(head(repo), head(bare, "main"));

  // Diverged: the pull chip merges, the push chip waits for it.
  commit_other("b.txt");
  write_file(repo / "mine.txt", "mine\n");
  ASSERT_TRUE(run_git(repo, {"add", "mine.txt"}));
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-m", "Mine"}));
  ASSERT_TRUE(click(".sync-fetch"));
  settled();
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push[disabled]') && document.querySelector('.sync-pull.accent')"));
  EXPECT_EQ(s().script("return document.querySelector('.sync-push').title;"), "Haz pull primero: el remoto tiene commits que no tienes");
  dismiss_toasts();
  shot("daily-sync-chips-diverged");
  ASSERT_TRUE(click(".sync-pull"));
  EXPECT_TRUE(toast_shown("Pull completado"));
  EXPECT_TRUE(run_git(repo, {"merge-base", "--is-ancestor", head(bare, "main"), "HEAD"}));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push.accent:not([disabled])')"));
  ASSERT_TRUE(click(".sync-push"));
  EXPECT_TRUE(toast_shown("Push completado"));
  EXPECT_EQ(head(bare, "main"), head(repo));

  // A push the remote refuses (it moved on) offers a pull, which merges and does not push.
  commit_other("c.txt");
  write_file(repo / "mine2.txt", "mine\n");
  ASSERT_TRUE(run_git(repo, {"add", "mine2.txt"}));
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-m", "Mine again"}));
  ASSERT_TRUE(click(".sync-fetch"));
  settled();
  // The remote tracking ref is rolled back, so the page believes only a push is needed.
  ASSERT_TRUE(run_git(repo, {"update-ref", "refs/remotes/origin/main", "HEAD~1"}));
  show(repo);
  ASSERT_TRUE(s().wait_for("document.querySelector('.sync-push.accent:not([disabled])')"));
  ASSERT_TRUE(click(".sync-push"));
  std::string refused = settled();
  EXPECT_NE(refused.find("error"), std::string::npos) << refused;
  ASSERT_TRUE(click_text(".toast.error .toast-actions .btn", "Hacer pull"));
  EXPECT_TRUE(toast_shown("Pull completado"));
  EXPECT_TRUE(run_git(repo, {"merge-base", "--is-ancestor", head(bare, "main"), "HEAD"}));
  EXPECT_NE(head(bare, "main"), head(repo));
}

TEST_F(DailyE2E, CloneFromAnAddressThenCreateATag) {
  fs::path source = repo_with_remote(work(), "clonesrc");
  fs::path bare = work() / "clonesrc-remote.git";
  fs::path parent = work() / "clones";
  fs::create_directories(parent);

  show(source);
  // The sheet refuses an address whose last piece would not be one new folder, before any
  // folder is asked for.
  ASSERT_TRUE(click(".repo-chip"));
  ASSERT_TRUE(click_text(".popover-footer .btn", "Clonar…"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.clone-url')"));
  type(".clone-url", "file://" + work().string() + "/..");
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Elegir carpeta y clonar"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.toast.error')"));
  EXPECT_EQ(text(".toast.error .toast-message"), "Ruta con «..» no permitida: ..");
  EXPECT_EQ(s().script("return document.querySelector('.clone-url') !== null;"), true);
  dismiss_toasts();
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Cancelar"));

  // The native folder chooser cannot be pressed from the window test, so the clone itself
  // goes through the command the sheet calls, into the folder it would build.
  fs::path clone = parent / "clonesrc-remote";
  Json cloned = s().invoke("clone_repository", {{"url", "file://" + bare.string()}, {"path", clone.string()}});
  ASSERT_EQ(cloned["ok"], true) << cloned;
  EXPECT_TRUE(fs::exists(clone / ".git"));
  EXPECT_EQ(head(clone), head(source));
  // An annotated tag needs an identity; the test home has none of its own.
  ASSERT_TRUE(run_git(clone, {"config", "user.name", "Tester"}));
  ASSERT_TRUE(run_git(clone, {"config", "user.email", "t@example.com"}));
  show(clone);
  EXPECT_EQ(text(".repo-chip .chip-text"), "clonesrc-remote");

  // A tag on HEAD from the tags view, annotated.
  ASSERT_TRUE(click(".side-rail-item[data-tab='tags']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.tags-new')"));
  ASSERT_TRUE(click(".tags-new"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-name-field') && document.querySelector('.sheet-subtitle')"));
  type(".tag-name-field", " v1.0 ");
  type(".tag-message", "First release");
  ASSERT_TRUE(click_text(".sheet-actions .btn", "Crear tag"));
  std::string created = settled();
  EXPECT_NE(created.find("Tag 'v1.0' creado localmente"), std::string::npos) << created;
  EXPECT_EQ(git_output(clone, {"cat-file", "-t", "v1.0"}), "tag");
  EXPECT_EQ(git_output(clone, {"tag", "-l", "--format=%(contents:subject)", "v1.0"}), "First release");
}

// In a narrow window the diff toolbar keeps every control inside its pane, the layout
// buttons among them: with the inspector open in the changes view, and beside a commit's
// file list in the history, in both themes.
TEST_F(DailyE2E, TheDiffToolbarFitsANarrowPane) {
  fs::path repo = repo_with_remote(work(), "narrow");
  write_file(repo / "docs/guides/a-rather-long-folder-name/notes-on-the-toolbar.md", "one\ntwo\n");
  ASSERT_TRUE(run_git(repo, {"add", "-A"}));
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-m", "Long path"}));
  write_file(repo / "docs/guides/a-rather-long-folder-name/notes-on-the-toolbar.md", "one\ntwo\nthree\n");
  Json narrow = {{"width", 980}, {"height", 700}};
  ASSERT_EQ(http("POST", s().url("/window/rect"), &narrow).status, 200);
  ASSERT_TRUE(s().wait_for("window.innerWidth <= 1000"));
  // Controls of the diff toolbar and of the explorer's bar that stick out of them (none
  // expected), and the toolbar's width.
  const std::string outside =
      "const out = [];"
      "for (const [box, items] of [['.diff-toolbar', '.diff-toolbar > *, .diff-layout .seg'], ['.ex-bulk', '.ex-bulk > *']]) {"
      "  const bar = document.querySelector(box); if (!bar) continue; const b = bar.getBoundingClientRect();"
      "  for (const e of document.querySelectorAll(items)) { const r = e.getBoundingClientRect();"
      "    if (r.width > 0 && (r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5 || r.right > innerWidth)) out.push(e.className); }"
      "}"
      "return {out, width: Math.round(document.querySelector('.diff-toolbar').getBoundingClientRect().width)};";
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    open(repo, {{"tarnwick.ui.detailTab", "changes"}, {"tarnwick.ui.inspectorOpen", "1"}, {"tarnwick.appearanceMode", mode}});
    ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
    ASSERT_TRUE(click_row("notes-on-the-toolbar.md"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.diff-line') && document.querySelector('.diff-toolbar .diff-title')"));
    Json fit = s().script(outside);
    EXPECT_EQ(fit["out"], Json::array()) << fit;
    EXPECT_LT(fit["width"].get<int>(), 420) << fit;
    ASSERT_TRUE(click(".diff-layout .seg:last-child"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.diff-split-row')"));
    // The diff pane is a size container; the explorer and the inspector beside it are not.
    shot_in_mode(std::string("daily-diff-narrow-") + mode, mode, {".diff-pane", ".explorer", ".inspector"});
    ASSERT_TRUE(click(".diff-layout .seg:first-child"));

    ASSERT_TRUE(click(".side-rail-item[data-tab='history']"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.history-row')"));
    ASSERT_TRUE(click_text(".history-row .history-subject", "Long path"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.filelist .cfile-row')"));
    ASSERT_TRUE(click(".filelist .cfile-row"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.filelist-diff .diff-line')"));
    fit = s().script(outside);
    EXPECT_EQ(fit["out"], Json::array()) << fit;
    shot_in_mode(std::string("daily-history-narrow-") + mode, mode, {".history-list", ".filelist-diff"});
  }
  Json wide = {{"width", 1280}, {"height", 820}};
  http("POST", s().url("/window/rect"), &wide);
  EXPECT_TRUE(s().wait_for("window.innerWidth >= 1270"));
}

}  // namespace
