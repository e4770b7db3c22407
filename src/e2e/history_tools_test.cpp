// The history, blame, tags and worktrees views and the stash, comparison and repository
// settings sheets in the real window, on real repositories with a bare remote. One program
// start serves every test; each test builds its own repository.
#include <gtest/gtest.h>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::to_json_text;

namespace {

// Every helper drives the window through the session that WindowSuite supplies and leaves its
// checks to GoogleTest. A failed ASSERT in commit_menu or tag_menu ends only that helper, not the
// test that called it, so the test runs on and its later checks fail as well. Results are mostly
// checked twice, in the page and with git on the repository itself.
class HistoryToolsE2E : public WindowSuite {
 protected:
  // A repository "name" with a bare remote and `commits` commits, all pushed.
  fs::path make_repo(const std::string& name, int commits) { return repo_with_remote(work(), name, commits); }
  // Opens the repository in the window and shows the given side-rail tab.
  std::string show(const fs::path& repo, const std::string& tab) {
    // The key that open() gives back is what the program's own commands take as "repo"; the
    // worktrees test passes it to worktree_metas. Calling show() again on the same repository is
    // how the tests bring the view up to date after changing files or refs behind the window's
    // back.
    std::string key = open(repo, {{"tarnwick.ui.detailTab", tab}});
    // This is an EXPECT because GoogleTest allows fatal assertions only in functions that return
    // void, and this one returns the key.
    EXPECT_TRUE(s().wait_for("document.querySelector('.side-rail-item.active[data-tab=\"" + tab + "\"]')"));
    return key;
  }
  // Right-clicks the history row whose subject is `subject`, then picks a menu entry.
  void commit_menu(const std::string& subject, const std::string& entry) {
    // The row has to be drawn already, since the history list keeps only the rows in view. Callers
    // therefore scroll to the commit or wait for its subject first.
    ASSERT_TRUE(right_click(".history-row .history-subject", subject)) << subject;
    ASSERT_TRUE(pick(entry)) << entry;
  }
  // Right-clicks the tag row of `name`, then picks a menu entry.
  void tag_menu(const std::string& name, const std::string& entry) {
    ASSERT_TRUE(right_click(".tag-row[data-tag=\"" + name + "\"]")) << name;
    ASSERT_TRUE(pick(entry)) << entry;
  }
};

}  // namespace

// Follows one worktree from creation to merge, then prunes a second one. The steps build on each
// other: the merge is refused while scratch.txt lies uncommitted, and the card count goes from 1
// to 2 and back to 1 in both halves.
TEST_F(HistoryToolsE2E, WorktreeForANewBranchWithTaskAndNotesMergedClosedAndPruned) {
  fs::path repo = make_repo("wt", 3);
  std::string key = show(repo, "worktrees");
  // The single card is the repository's own folder, which git also counts as a worktree. It is the
  // one already open, so its open button has to be disabled.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 1"));
  EXPECT_EQ(text(".wt-card .badge"), "principal");
  EXPECT_EQ(s().script("return document.querySelector('.wt-card .wt-open').getAttribute('aria-disabled');"), "true");

  type(".wt-new", "feature/wt");
  fs::path folder = repo.parent_path() / "wt-worktrees" / "feature-wt";
  // The destination is worked out from the repository and the branch, with the slash turned into a
  // dash so that the worktree is a single folder: "feature/wt" in the repository "wt" gives
  // wt-worktrees/feature-wt beside it.
  ASSERT_TRUE(s().wait_for("document.querySelector('.wt-destbar .wt-dest')"));
  EXPECT_EQ(text(".wt-destbar .wt-dest"), folder.string());
  ASSERT_TRUE(click(".wt-create"));
  EXPECT_NE(outcome().find("Worktree creado en " + folder.string()), std::string::npos);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 2"));
  EXPECT_EQ(git_output(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/wt");

  // Task and notes are saved when the field is left, and come back after a reload.
  std::string card = ".wt-card[data-path=" + to_json_text(Json(folder.string())) + "]";
  // The input is disabled at first, so typing has to wait. The selector in card holds the path as
  // a double-quoted JSON string, which is why the JavaScript around it uses single quotes.
  ASSERT_TRUE(s().wait_for("!document.querySelector('" + card + " .wt-task input').disabled"));
  type(card + " .wt-task input", "login page");
  type(card + " .wt-notes", "ask about the design", true);
  // The task and the notes are saved one after the other: wait for both.
  Json metas;
  // The result of the poll is not checked here: metas is declared outside the lambda, so the last
  // answer survives a timeout and the assertion below can print it. The folder is looked for
  // before it is indexed, because it has no entry until the first save, and the default "" lets an
  // entry holding only the task count as unfinished.
  poll_until([&] {
    metas = s().invoke("worktree_metas", {{"repo", key}});
    return metas["ok"] == true && metas["value"].contains(folder.string()) &&
           metas["value"][folder.string()].value("notes", "") == "ask about the design";
  });
  ASSERT_TRUE(metas["value"].contains(folder.string())) << metas;
  EXPECT_EQ(metas["value"][folder.string()]["task"], "login page");
  EXPECT_EQ(metas["value"][folder.string()]["notes"], "ask about the design");

  // Work in the worktree, then merge it into main and close it.
  write_file(folder / "login.txt", "login\n");
  // login.txt is committed and scratch.txt is left untracked, so the card must count exactly 1
  // change: the commit made in the worktree is not part of that number.
  ASSERT_TRUE(run_git(folder, {"add", "login.txt"}));
  ASSERT_TRUE(run_git(folder, {"commit", "-q", "-m", "Login page"}));
  write_file(folder / "scratch.txt", "not committed\n");
  show(repo, "worktrees");
  // The repository has just been opened again, so a value in this field comes from what was saved
  // and not from what was typed into the earlier page.
  ASSERT_TRUE(s().wait_for("document.querySelector('" + card + " .wt-task input').value === 'login page'"));
  ASSERT_TRUE(s().wait_for("document.querySelector('" + card + " .wt-changes')"));
  EXPECT_EQ(text(card + " .wt-changes"), "1");
  shot("history-worktrees");
  // With an uncommitted file the worktree cannot be closed yet.
  ASSERT_TRUE(click(card + " .wt-open-with"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu')"));
  // The entry stays in the menu but is disabled, and the menu says why: one unconfirmed change
  // would be left out. If no entry matched, find() would give undefined and the script would fail.
  EXPECT_EQ(s().script("return [...document.querySelectorAll('.ctx-menu .ctx-item')].find(e => e.textContent.includes('y cerrar')).getAttribute('aria-disabled');"),
            "true");
  EXPECT_NE(text(".ctx-menu").find("1 cambios sin confirmar quedarán fuera"), std::string::npos);
  s().script("document.querySelector('.ctx-overlay').click();");
  fs::remove(folder / "scratch.txt");
  show(repo, "worktrees");
  // Both conditions are needed. The absence of the change mark alone would also hold before the
  // cards are drawn.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 2 && !document.querySelector('" + card + " .wt-changes')"));
  ASSERT_TRUE(click(card + " .wt-open-with"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu')"));
  // getAttribute gives null when the attribute is absent, and that is what counts as enabled here;
  // a present aria-disabled="false" would be a non-empty string and would still count as disabled.
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.ctx-menu .ctx-item')].some(e => e.textContent.includes('y cerrar') && !e.getAttribute('aria-disabled'))"));
  ASSERT_TRUE(pick("Fusionar en main y cerrar el worktree"));
  confirm("¿Fusionar y cerrar el worktree?");
  EXPECT_NE(outcome().find("'feature/wt' fusionada; worktree y rama eliminados"), std::string::npos);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 1"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(git_output(repo, {"branch", "--list", "feature/wt"}), "");
  // main gained no commits while the worktree was open, so merging can simply move it forward. The
  // tip is the worktree's own commit and not a merge commit on top of it.
  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%s"}), "Login page");

  // A worktree whose folder is gone is pruned.
  fs::path gone = repo.parent_path() / "gone-wt";
  // git keeps its record of a worktree when the folder is deleted by other means. The list
  // therefore still shows two cards after remove_all, and only pruning takes the second one away.
  ASSERT_TRUE(run_git(repo, {"worktree", "add", "-q", "-b", "gone", gone.string()}));
  fs::remove_all(gone);
  show(repo, "worktrees");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 2"));
  ASSERT_TRUE(click(".wt-prune"));
  EXPECT_NE(outcome().find("Worktrees limpiados"), std::string::npos);
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.wt-card').length === 1"));
  EXPECT_EQ(git_output(repo, {"worktree", "list", "--porcelain"}).find("gone-wt"), std::string::npos);
}

// The 450 commits make the log longer than one page. The second half depends on order: the revert
// adds a commit on top, and each reset starts from the HEAD, index and files that the step before
// it left.
TEST_F(HistoryToolsE2E, HistoryPagesFilesDiffsRevertAndTheThreeResets) {
  fs::path repo = make_repo("hist", 450);
  show(repo, "history");
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-row .history-subject')"));
  EXPECT_EQ(text(".history-row .history-subject"), "Commit 450");
  EXPECT_EQ(count(".history-sentinel"), 0);  // not rendered at the top of a long list

  // Scrolling to the end loads the pages one by one until the log is complete.
  ASSERT_TRUE(poll_until([&] {
    // The scroll is repeated on each poll because every page that arrives makes the list longer
    // and moves its end further down.
    s().script("const l = document.querySelector('.history-list'); l.scrollTop = l.scrollHeight;");
    // A missing sentinel is not enough, as it is also missing at the top of a long list. Seeing
    // the row of Commit 1 as well proves that the last page is loaded and in view.
    return s().script(
               "const rows = [...document.querySelectorAll('.history-row .history-subject')];"
               "return !document.querySelector('.history-sentinel') && rows.some(r => r.textContent === 'Commit 1');") == true;
  }));
  EXPECT_LT(count(".history-row"), 80);  // only the rows in view exist

  // The first commit's file and its diff.
  ASSERT_EQ(s().script("[...document.querySelectorAll('.history-row')].find(r => r.querySelector('.history-subject').textContent === 'Commit 1').click(); return true;"),
            true);
  ASSERT_TRUE(s().wait_for("document.querySelector('.filelist .cfile-row')"));
  EXPECT_EQ(text(".commit-header .commit-subject"), "Commit 1");
  ASSERT_TRUE(click(".filelist .cfile-row"));
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.diff-line.add')].some(l => l.textContent.includes('first line'))"));
  shot("history-history");

  // The hash is taken before the revert, which moves HEAD to a new commit; the message must name
  // the commit that was reverted. The list then goes back to its top, since the row of Commit 450
  // does not exist while the end is in view.
  std::string tip = git_output(repo, {"rev-parse", "HEAD"});
  s().script("const l = document.querySelector('.history-list'); l.scrollTop = 0;");
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.history-subject')].some(r => r.textContent === 'Commit 450')"));
  commit_menu("Commit 450", "Revertir este commit");
  EXPECT_NE(outcome().find("Commit " + tip.substr(0, 7) + " revertido"), std::string::npos);
  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%s"}), "Revert \"Commit 450\"");
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-row .history-subject').textContent.startsWith('Revert')"));

  struct Case {
    const char* subject;
    const char* entry;
    const char* mode;
    bool asks;
    const char* staged;    // expected `git diff --cached --stat` emptiness
    const char* unstaged;  // expected `git diff --stat` emptiness
  };
  // Reverting Commit 450 leaves the files as they were at Commit 449. The soft reset to 450 keeps
  // that difference staged. The mixed reset goes to 448 and not to 449, where the files would
  // match and nothing would be left to show; the index now matches 448 and the change of 449 is
  // unstaged. The hard reset to 447 clears both.
  for (const Case& c : {Case{"Commit 450", "Soft (conserva cambios en stage)", "soft", false, "changes", ""},
                        Case{"Commit 448", "Mixed (conserva cambios)", "mixed", false, "", "changes"},
                        Case{"Commit 447", "Hard (descarta cambios)", "hard", true, "", ""}}) {
    SCOPED_TRACE(c.mode);
    // The anchors matter: without ^ the newest match for "Commit 450" would be the commit named
    // Revert "Commit 450". The hash is read before the reset, while the target is still reachable
    // from HEAD.
    std::string target = git_output(repo, {"log", "--format=%H", "--grep=^" + std::string(c.subject) + "$", "-1"});
    ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.history-subject')].some(r => r.textContent === '" +
                             std::string(c.subject) + "')"));
    dismiss_toasts();
    commit_menu(c.subject, c.entry);
    if (c.asks) confirm("¿Reset --hard a " + target.substr(0, 7) + "?");
    EXPECT_NE(outcome().find(std::string("Reset --") + c.mode + " a " + target.substr(0, 7)), std::string::npos);
    EXPECT_EQ(git_output(repo, {"rev-parse", "HEAD"}), target);
    // Only emptiness is compared. The word "changes" in a case stands for any output at all, so
    // the checks do not depend on how git words its statistics.
    EXPECT_EQ(git_output(repo, {"diff", "--cached", "--stat"}).empty(), std::string(c.staged).empty());
    EXPECT_EQ(git_output(repo, {"diff", "--stat"}).empty(), std::string(c.unstaged).empty());
    ASSERT_TRUE(s().wait_for("document.querySelector('.history-row .history-subject').textContent === '" +
                             std::string(c.subject) + "'"));
  }
}

TEST_F(HistoryToolsE2E, TagsPublishedAndDeletedLocallyAndOnTheRemote) {
  fs::path repo = make_repo("tags", 4);
  fs::path bare = repo.parent_path() / "tags-remote.git";
  ASSERT_TRUE(run_git(repo, {"tag", "-a", "v1.0", "-m", "First release", "HEAD~2"}));
  ASSERT_TRUE(run_git(repo, {"tag", "v2.0-beta", "HEAD"}));
  ASSERT_TRUE(run_git(repo, {"push", "-q", "origin", "v1.0"}));
  show(repo, "tags");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.tag-row').length === 2"));
  // Only the pushed tag reads as published; the first tag is selected at once.
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-row[data-tag=\"v1.0\"] .tag-published')"));
  // This zero means something only because the mark of v1.0 was awaited first. Before the remote's
  // tags are known, no row would be marked.
  EXPECT_EQ(count(".tag-row[data-tag='v2.0-beta'] .tag-published"), 0);
  EXPECT_EQ(count(".tag-row.selected"), 1);
  ASSERT_TRUE(click(".tag-row[data-tag='v1.0']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-detail .tag-title').textContent === 'v1.0'"));
  EXPECT_EQ(text(".tag-detail .tag-message"), "First release");
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-detail .cfile-row')"));
  ASSERT_TRUE(click(".tag-detail .cfile-row"));
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.tag-detail .diff-line.add')].some(l => l.textContent.includes('line 2'))"));

  // The search hides a tag but keeps the selection.
  type(".tags-search", "BETA");
  // "BETA" finds v2.0-beta, so the search ignores case. The selected v1.0 is the row that gets
  // hidden, yet its details stay open.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.tag-row').length === 1"));
  EXPECT_EQ(text(".tag-detail .tag-title"), "v1.0");
  type(".tags-search", "");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.tag-row').length === 2"));

  ASSERT_TRUE(click(".tag-row[data-tag='v2.0-beta']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-detail .tag-publish')"));
  shot("history-tags");
  dismiss_toasts();
  ASSERT_TRUE(click(".tag-detail .tag-publish"));
  EXPECT_NE(outcome().find("Tag 'v2.0-beta' publicado"), std::string::npos);
  EXPECT_EQ(git_output(bare, {"tag", "--list", "v2.0-beta"}), "v2.0-beta");
  ASSERT_TRUE(s().wait_for("document.querySelector('.tag-row[data-tag=\"v2.0-beta\"] .tag-published') && !document.querySelector('.tag-publish')"));

  dismiss_toasts();
  tag_menu("v2.0-beta", "Eliminar del remoto");
  confirm("¿Eliminar el tag 'v2.0-beta' del remoto?");
  EXPECT_NE(outcome().find("Tag 'v2.0-beta' eliminado del remoto"), std::string::npos);
  EXPECT_EQ(git_output(bare, {"tag", "--list", "v2.0-beta"}), "");
  // Deleting on the remote must leave the local tag alone. It is also what the next step needs,
  // since that one deletes the local tag.
  EXPECT_EQ(git_output(repo, {"tag", "--list", "v2.0-beta"}), "v2.0-beta");
  ASSERT_TRUE(s().wait_for("!document.querySelector('.tag-row[data-tag=\"v2.0-beta\"] .tag-published')"));

  dismiss_toasts();
  tag_menu("v2.0-beta", "Eliminar localmente");
  confirm("¿Eliminar el tag 'v2.0-beta'?");
  EXPECT_NE(outcome().find("Tag 'v2.0-beta' eliminado"), std::string::npos);
  EXPECT_EQ(git_output(repo, {"tag", "--list", "v2.0-beta"}), "");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.tag-row').length === 1"));
}

TEST_F(HistoryToolsE2E, PickedCommitsCherryPickedOntoAnotherBranchAndUndone) {
  fs::path repo = make_repo("pick", 3);
  // The branch starts at Commit 1, so Commits 2 and 3 are both missing from it and can be copied
  // without a conflict. Its hash is kept to compare with after the undo.
  ASSERT_TRUE(run_git(repo, {"branch", "other", "HEAD~2"}));
  std::string before = git_output(repo, {"rev-parse", "other"});
  show(repo, "history");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.history-row').length === 3"));
  // Commit 3 then Commit 2 with Shift: both are handed over, oldest first.
  s().script(
      "const rows = [...document.querySelectorAll('.history-row')];"
      "rows[0].dispatchEvent(new MouseEvent('click', {bubbles: true}));"
      "rows[1].dispatchEvent(new MouseEvent('click', {bubbles: true, shiftKey: true}));");
  // The list is newest first, so rows[0] is Commit 3 and rows[1] is Commit 2. The menu is then
  // opened on one of the selected rows and has to act on both.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.history-row.selected').length === 2"));
  commit_menu("Commit 3", "Cherry-pick a otra rama…");
  ASSERT_TRUE(s().wait_for("document.querySelector('.popover-panel .branch-row')"));
  EXPECT_NE(text(".popover-panel").find("Elige la rama donde copiar 2 commit(s)"), std::string::npos);
  dismiss_toasts();
  ASSERT_TRUE(click_holding(".popover-panel .branch-row", "other"));
  EXPECT_NE(outcome().find("2 commit(s) copiado(s) a other"), std::string::npos);
  // git log prints the newest first, so this output means Commit 2 was applied before Commit 3. In
  // the other order the two subjects would be swapped.
  EXPECT_EQ(git_output(repo, {"log", "--format=%s", "-3", "other"}), "Commit 3\nCommit 2\nCommit 1");

  // The undo button sits in the toast that reported the copy, so the toasts must not be dismissed
  // between that message and this click.
  ASSERT_TRUE(click_holding(".toast .btn", "Deshacer"));
  ASSERT_TRUE(s().wait_for("!document.querySelector('.toast.running')", std::chrono::seconds(30)));
  EXPECT_TRUE(s().wait_for("document.querySelector('.toast.success')"));
  // Comparing hashes shows that the branch points at its old commit again. Undoing with reverting
  // commits would bring the content back but not the hash.
  EXPECT_EQ(git_output(repo, {"rev-parse", "other"}), before);
}

TEST_F(HistoryToolsE2E, StashesSavedBrowsedAppliedPoppedAndDropped) {
  fs::path repo = make_repo("stash", 2);
  show(repo, "changes");
  // The lambda must return nothing for its ASSERTs to compile, and a failure inside it ends only
  // the lambda.
  auto open_sheet = [&] {
    ASSERT_TRUE(click_holding(".top-bar-actions .chip", "Stash"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .stash-toolbar')"));
  };
  open_sheet();
  EXPECT_NE(text(".sheet-card").find("No hay stashes en esta rama"), std::string::npos);
  s().script("document.querySelector('.sheet-close').click();");

  // Saving a stash puts notes.txt back to its committed content, so each round starts clean.
  // Stashes are numbered from the newest, so "first change" ends up as stash@{1} and "second
  // change" as stash@{0}.
  for (const char* change : {"first change\n", "second change\n"}) {
    write_file(repo / "notes.txt", change);
    show(repo, "changes");
    open_sheet();
    ASSERT_TRUE(s().wait_for("!document.querySelector('.stash-save').disabled"));
    dismiss_toasts();
    ASSERT_TRUE(click(".stash-save"));
    EXPECT_NE(outcome().find("Cambios guardados en stash"), std::string::npos);
    s().script("document.querySelector('.sheet-close').click();");
  }
  EXPECT_EQ(git_output(repo, {"stash", "list", "--format=%gd"}), "stash@{0}\nstash@{1}");

  // Browse the older stash's file and diff, then apply it keeping it.
  open_sheet();
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.stash-row').length === 2"));
  EXPECT_NE(text(".stash-row[data-index='1'] .stash-sub").find("main · stash@{1}"), std::string::npos);
  ASSERT_TRUE(click(".stash-row[data-index='1']"));
  // The result is kept and not asserted at once, so that the picture is taken even when the diff
  // does not appear; the assertion after it then ends the test.
  bool shown = s().wait_for("[...document.querySelectorAll('.sheet-card .diff-line.add')].some(l => l.textContent.includes('first change'))");
  shot("history-stash");
  ASSERT_TRUE(shown) << text(".sheet-card .filelist-diff");
  dismiss_toasts();
  ASSERT_TRUE(click(".stash-apply-keep"));
  EXPECT_NE(outcome().find("Stash aplicado"), std::string::npos);
  EXPECT_EQ(count(".sheet-card"), 0);
  EXPECT_EQ(git_output(repo, {"diff", "--stat"}).empty(), false);
  EXPECT_EQ(git_output(repo, {"stash", "list", "--format=%gd"}), "stash@{0}\nstash@{1}");

  // Pop the newest after its question; the sheet closes.
  ASSERT_TRUE(run_git(repo, {"checkout", "--", "notes.txt"}));
  show(repo, "changes");
  open_sheet();
  ASSERT_TRUE(s().wait_for("document.querySelector('.stash-row.selected[data-index=\"0\"]')"));
  dismiss_toasts();
  ASSERT_TRUE(click(".stash-pop"));
  confirm("¿Aplicar y quitar el stash?");
  EXPECT_NE(outcome().find("Stash aplicado"), std::string::npos);
  // One entry is left, and it is the older stash: with the newest gone, stash@{1} has become
  // stash@{0}. The diff below confirms that the newest was the one applied.
  EXPECT_EQ(git_output(repo, {"stash", "list", "--format=%gd"}), "stash@{0}");
  EXPECT_NE(git_output(repo, {"diff"}).find("second change"), std::string::npos);

  // Drop the last one; the sheet stays open and is empty afterwards.
  open_sheet();
  ASSERT_TRUE(s().wait_for("document.querySelector('.stash-row.selected')"));
  dismiss_toasts();
  ASSERT_TRUE(click(".stash-drop"));
  confirm("¿Eliminar el stash?");
  EXPECT_NE(outcome().find("Stash eliminado"), std::string::npos);
  EXPECT_EQ(git_output(repo, {"stash", "list"}), "");
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .stash-empty')"));
}

TEST_F(HistoryToolsE2E, BranchComparedAndMergedThenRepositorySettingsSaved) {
  fs::path repo = make_repo("cmp", 2);
  // feat gets one commit that main lacks, while main gets none of its own. The comparison must
  // therefore read 1 on one side and 0 on the other, and the merge can move main forward to
  // "Feature file" without a merge commit.
  ASSERT_TRUE(run_git(repo, {"checkout", "-q", "-b", "feat"}));
  write_file(repo / "feat.txt", "feature\n");
  ASSERT_TRUE(run_git(repo, {"add", "feat.txt"}));
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-m", "Feature file"}));
  ASSERT_TRUE(run_git(repo, {"checkout", "-q", "main"}));
  show(repo, "changes");

  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.popover-panel .branch-row')"));
  ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", "feat"));
  ASSERT_TRUE(pick("Comparar con la rama actual"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .compare-tabs')"));
  EXPECT_EQ(text(".sheet-title"), "Comparar 'feat' con 'main'");
  // The tab that counts commits found only in the other branch is the "behind" one, seen from the
  // current branch. The comparison opens on "ahead", which is empty here, so its list says there
  // are no commits.
  ASSERT_TRUE(s().wait_for("document.querySelector('.compare-tabs [data-tab=behind]').textContent === \"Solo en 'feat' ↓1\""));
  EXPECT_EQ(text(".compare-tabs [data-tab=ahead]"), "Solo en 'main' ↑0");
  EXPECT_EQ(text(".compare-body .view-empty"), "Sin commits");
  ASSERT_TRUE(click(".compare-tabs [data-tab=behind]"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.compare-commit .compare-subject')"));
  EXPECT_EQ(text(".compare-commit .compare-subject"), "Feature file");
  // The behind tab's own list (feat.txt added): until it arrives, the ahead tab's (feat.txt
  // deleted) is still drawn, and a pick in it is dropped when the new list replaces it.
  ASSERT_TRUE(s().wait_for("document.querySelector('.compare-body .cfile-row .fstat.added')"));
  ASSERT_TRUE(click(".compare-body .cfile-row"));
  ASSERT_TRUE(s().wait_for("[...document.querySelectorAll('.compare-body .diff-line.add')].some(l => l.textContent.includes('feature'))"));
  dismiss_toasts();
  ASSERT_TRUE(click(".compare-merge"));
  EXPECT_NE(outcome().find("Rama 'feat' fusionada"), std::string::npos);
  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%s", "main"}), "Feature file");

  // Repository settings: read into the form, edited on three tabs, saved together.
  fs::path other_remote = repo.parent_path() / "elsewhere.git";
  ASSERT_TRUE(click(".top-bar-actions .icon-btn[title='Ajustes del repositorio']"));
  // The form can be on screen before the settings are read into it. Waiting for a non-empty
  // address keeps the typing below from mixing with that first fill.
  ASSERT_TRUE(s().wait_for("document.querySelector('.repo-settings-remote-url') && document.querySelector('.repo-settings-remote-url').value !== ''"));
  EXPECT_EQ(s().script("return document.querySelector('.repo-settings-remote-name').value;"), "origin");
  type(".repo-settings-remote-url", other_remote.string());
  ASSERT_TRUE(click(".repo-settings-tabs [data-tab=config]"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.repo-settings-author-name')"));
  type(".repo-settings-author-name", "Ana Pérez");
  type(".repo-settings-author-email", "ana@example.com");
  ASSERT_TRUE(click(".repo-settings-tabs [data-tab=ignored]"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.repo-settings-gitignore')"));
  type(".repo-settings-gitignore", "build/\n*.log\n");
  dismiss_toasts();
  // One press saves all three tabs, so each tab's edits must outlive the switch to the next.
  // Nothing has to exist at the new remote address: the test reads back just the setting.
  ASSERT_TRUE(click(".sheet-actions .btn.primary"));
  EXPECT_NE(outcome().find("Repository Settings guardados"), std::string::npos);
  EXPECT_EQ(git_output(repo, {"config", "--local", "user.name"}), "Ana Pérez");
  EXPECT_EQ(git_output(repo, {"config", "--local", "user.email"}), "ana@example.com");
  EXPECT_EQ(git_output(repo, {"config", "--local", "remote.origin.url"}), other_remote.string());
  EXPECT_EQ(read_file(repo / ".gitignore"), "build/\n*.log\n");
}

// Each of the four commits adds one line to notes.txt, so blame gives one block per line. That
// makes the counts easy to follow: 5 with the local edit, 2 before Commit 3, and none before
// Commit 1.
TEST_F(HistoryToolsE2E, BlameOfAFileAndBlameBeforeACommit) {
  fs::path repo = make_repo("blame", 4);
  // The first four lines repeat the committed content exactly, so only the fifth counts as
  // uncommitted.
  write_file(repo / "notes.txt", "first line\nline 2\nline 3\nline 4\nedited here\n");
  show(repo, "changes");
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
  ASSERT_TRUE(right_click(".ex-row .ex-name", "notes.txt"));
  ASSERT_TRUE(pick("Ver blame"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.blame-head').length === 5"));
  EXPECT_EQ(text(".sheet-subtitle"), "notes.txt");
  EXPECT_EQ(text(".blame-head.uncommitted"), "Línea sin confirmar");
  EXPECT_EQ(count(".blame-line"), 5);
  // The four commits are a day apart: the oldest block's border is the faintest, the
  // newest's the strongest, evenly between.
  Json alphas = s().script(
      "return [...document.querySelectorAll('.blame-head:not(.uncommitted)')].map(h => {"
      "  const parts = getComputedStyle(h).borderLeftColor.replace(/^[^(]*\\(|\\)$/g, '').split(',');"
      "  return parts.length === 4 ? Number(parts[3]) : 1; });");
  // A computed colour lists a fourth part only when it is not fully opaque, so the script reads
  // three parts as 1. The uncommitted block is left out, which leaves one value per commit.
  ASSERT_EQ(alphas.size(), 4u) << alphas;
  // The expected values are 0.25, 0.45, 0.65 and 0.85, from the oldest block to the newest. Even
  // steps follow from even gaps in time, so the next check pins the date of the first commit.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(alphas[i].get<double>(), 0.25 + 0.2 * i, 0.01) << alphas;
  EXPECT_EQ(git_output(repo, {"log", "--format=%at", "-1", "HEAD~3"}), std::to_string(first_commit_time));
  std::string third = git_output(repo, {"log", "--format=%H", "--grep=^Commit 3$", "-1"});
  ASSERT_TRUE(click(".blame-head[data-oid='" + third + "']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.blame-card')"));
  // In the sheet a card offers neither the change nor the history nor the AI explanation.
  EXPECT_EQ(s().script("return [...document.querySelectorAll('.blame-card .btn')].map(b => b.textContent).join('|');"),
            "Copiar hash|Blame antes de este commit");
  shot("history-blame");
  ASSERT_TRUE(click(".blame-card .blame-before"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.blame-banner')"));
  EXPECT_EQ(text(".blame-banner span"), "Blame antes de " + third.substr(0, 7));
  // Blame before Commit 3 reads the file as Commit 2 left it: two lines from two commits. The
  // local edit is gone from this view too.
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.blame-line').length === 2"));
  EXPECT_EQ(count(".blame-head"), 2);

  // Before the commit that created the file there is nothing to blame: the refusal shows,
  // and the current version comes back.
  std::string first = git_output(repo, {"log", "--format=%H", "--grep=^Commit 1$", "-1"});
  ASSERT_TRUE(click(".blame-head[data-oid='" + first + "']"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.blame-card .blame-before')"));
  ASSERT_TRUE(click(".blame-card .blame-before"));
  // Commit 1 has no parent, so there is no earlier state of the file to read.
  ASSERT_TRUE(s().wait_for("document.querySelector('.blame-error')"));
  EXPECT_FALSE(text(".blame-error").empty());
  ASSERT_TRUE(click(".blame-back"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.blame-head').length === 5"));
  ASSERT_TRUE(click(".sheet-actions .btn"));
  ASSERT_TRUE(s().wait_for("!document.querySelector('.blame-view')"));
}

TEST_F(HistoryToolsE2E, TagsCreatedFromTheHistoryMenuAnnotatedOrLightweight) {
  fs::path repo = make_repo("mktag", 3);
  show(repo, "history");
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.history-row').length === 3"));
  // typed and name are kept apart because the field may hold blanks that must not reach git; the
  // message and the ref are checked against name.
  struct Case {
    const char* subject;
    const char* typed;  // the name as typed
    const char* name;   // the tag git gets
    bool annotated;
    const char* message;  // typed into the message field
  };
  // Blanks around the name are dropped; unticking "annotated" makes a lightweight tag even
  // with a message typed; an annotated tag may have an empty message.
  for (const Case& c : {Case{"Commit 2", "  v1.0  ", "v1.0", true, "First release"},
                        Case{"Commit 3", "v1.1-light", "v1.1-light", false, "typed, never sent"},
                        Case{"Commit 1", "v0.1", "v0.1", true, ""}}) {
    SCOPED_TRACE(c.name);
    std::string target = git_output(repo, {"log", "--format=%H", "--grep=^" + std::string(c.subject) + "$", "-1"});
    const std::string create = ".sheet-card .sheet-actions .btn.primary";
    dismiss_toasts();
    commit_menu(c.subject, "Crear tag en este commit…");
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .tag-name-field')"));
    EXPECT_EQ(text(".sheet-subtitle"), "Se creará sobre el commit " + target.substr(0, 7) + " y quedará listo para publicar.");
    // With no name typed the tag cannot be created. The button is looked at before anything is
    // entered, and again once the name is in.
    EXPECT_EQ(s().script("return document.querySelector(arguments[0]).disabled;", Json::array({create})), true);
    type(".tag-name-field", c.typed);
    type(".tag-message", c.message);
    if (!c.annotated) {
      // The box starts ticked, so only the lightweight case clicks it. The message is typed before
      // that, so the disabled field still holds text that must not turn the tag into an annotated
      // one.
      ASSERT_TRUE(click(".tag-annotated"));
      ASSERT_TRUE(s().wait_for("document.querySelector('.tag-message').disabled"));
    }
    ASSERT_TRUE(s().wait_for("!document.querySelector('" + create + "').disabled"));
    ASSERT_TRUE(click(create));
    EXPECT_NE(outcome().find("Tag '" + std::string(c.name) + "' creado localmente"), std::string::npos);
    EXPECT_EQ(count(".sheet-card"), 0);
    std::string ref = "refs/tags/" + std::string(c.name);
    // The ^{commit} suffix follows an annotated tag to the commit it names and leaves a
    // lightweight one as it is, so the same check serves both kinds.
    EXPECT_EQ(git_output(repo, {"rev-parse", ref + "^{commit}"}), target);
    // An annotated tag is an object of its own, of type "tag"; a lightweight one is just a ref to
    // the commit, so git reports "commit".
    EXPECT_EQ(git_output(repo, {"cat-file", "-t", ref}), c.annotated ? "tag" : "commit");
    if (c.annotated) {
      EXPECT_EQ(git_output(repo, {"tag", "-l", "--format=%(contents)", c.name}), c.message);
    }
    // The commit's row shows the new tag.
    EXPECT_TRUE(s().wait_for(
        "[...document.querySelectorAll('.history-row')].some(r => r.querySelector('.history-subject').textContent === " +
        to_json_text(Json(c.subject)) + " && [...r.querySelectorAll('.tag-badge')].some(b => b.textContent === " +
        to_json_text(Json(c.name)) + "))"));
  }
}

TEST_F(HistoryToolsE2E, BlameGoesToACommitTheHistoryHasNotLoadedYet) {
  fs::path repo = make_repo("deep", 450);
  // A local edit puts the file in the explorer, where the inspector blames it.
  std::ofstream(repo / "notes.txt", std::ios::app) << "edited here\n";
  // The temporary stream is closed at the end of its statement, so the edit is on disk before the
  // repository is opened.
  show(repo, "changes");
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
  ASSERT_TRUE(click_text(".in-tab", "Blame"));
  ASSERT_TRUE(click_holding(".ex-row", "notes.txt"));
  // Commit 5 is the 446th commit of the log: two pages beyond the first one.
  std::string fifth = git_output(repo, {"log", "--format=%H", "--grep=^Commit 5$", "-1"});
  std::string head = ".inspector .blame-head[data-oid='" + fifth + "']";
  // The selector in head already contains single quotes, so the script wraps it in double quotes.
  ASSERT_TRUE(s().wait_for("document.querySelector(\"" + head + "\")"));
  ASSERT_TRUE(click(head));
  ASSERT_TRUE(s().wait_for("document.querySelector('.inspector .blame-card')"));
  ASSERT_TRUE(click_text(".inspector .blame-card .btn", "Ir a Historial"));

  // The history loads pages until the commit is there, selects it alone and scrolls to it.
  ASSERT_TRUE(s().wait_for("document.querySelector('.side-rail-item.active[data-tab=\"history\"]')"));
  // Several pages have to be fetched before the row can exist, hence the longer limit.
  ASSERT_TRUE(s().wait_for("document.querySelector('.history-row.selected[data-oid=\"" + fifth + "\"]')",
                           std::chrono::seconds(30)));
  EXPECT_EQ(count(".history-row.selected"), 1);
  // The row must lie wholly between the top and the bottom of the list's box. Being in the page is
  // not enough, since a row can be drawn and still be scrolled out of sight.
  EXPECT_EQ(s().script("const l = document.querySelector('.history-list').getBoundingClientRect();"
                       "const r = document.querySelector('.history-row.selected').getBoundingClientRect();"
                       "return r.top >= l.top && r.bottom <= l.bottom;"),
            true);
  ASSERT_TRUE(s().wait_for("document.querySelector('.commit-header .commit-subject')"));
  EXPECT_EQ(text(".commit-header .commit-subject"), "Commit 5");
  ASSERT_TRUE(s().wait_for("document.querySelector('.filelist .cfile-row')"));
  EXPECT_EQ(count(".toast.error"), 0);
}
