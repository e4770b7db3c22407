// The page at the window's two usual sizes in its three languages: the document speaks the
// interface language, a blame block's actions lie inside the inspector, a notice never lies
// over a sheet's actions, the conflict editor keeps its actions in view; and a merge that
// stops on conflicts, shown as such and continued through the page, leaves a clean message.
#include <gtest/gtest.h>

#include <functional>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;
using tarnwick::to_json_text;

namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{1280, 800}, {980, 640}};
constexpr const char* kLanguages[] = {"es", "en", "fr"};

// Every button matched by `buttons`: whether it lies inside the box of `within` (each of its
// elements that is drawn), inside the window, and whether a press at its middle reaches it
// (nothing drawn over it; a disabled one lets it through to its row).
// Answers the buttons that do not, with their boxes, and how many there were.
const char* const kButtonsPlaced =
    "const [sel, within] = arguments;"
    "const boxes = [...document.querySelectorAll(within)].map(e => e.getBoundingClientRect());"
    "const all = [...document.querySelectorAll(sel)].filter(b => { const r = b.getBoundingClientRect(); return r.width > 0 && r.height > 0; });"
    "const wrong = [];"
    "for (const b of all) {"
    "  const r = b.getBoundingClientRect();"
    "  const inside = boxes.every(x => r.left >= x.left - 0.5 && r.right <= x.right + 0.5 && r.top >= x.top - 0.5 && r.bottom <= x.bottom + 0.5);"
    "  const inWindow = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;"
    "  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
    "  const reached = b.contains(hit) || (b.disabled && hit === b.parentElement);"
    "  if (!inside || !inWindow || !reached)"
    "    wrong.push({text: (b.textContent || b.title).trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom,"
    "      inside, inWindow, hit: hit ? hit.className : null});"
    "}"
    "return {count: all.length, wrong, window: [innerWidth, innerHeight]};";

class PageFitE2E : public WindowSuite {
 protected:
  void resize(Size size) {
    Json rect = {{"width", size.width}, {"height", size.height}};
    ASSERT_EQ(http("POST", s().url("/window/rect"), &rect).status, 200);
    ASSERT_TRUE(s().wait_for("Math.abs(innerWidth - " + std::to_string(size.width) + ") < 4 && Math.abs(innerHeight - " +
                             std::to_string(size.height) + ") < 4"));
  }
  // Chooses the interface language in the appearance sheet and closes it.
  void speak(const std::string& code) {
    ASSERT_TRUE(click(".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu')"));
    ASSERT_TRUE(click(".ctx-menu .ctx-item"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .appearance-language')"));
    choose(".appearance-language", code);
    ASSERT_TRUE(s().wait_for("document.documentElement.lang === " + to_json_text(Json(code))));
    press("\uE00C");  // Escape
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
  }
  // Runs `check` at each of the window's sizes in each language, `where` naming both; stops
  // at the first fatal failure.
  void each_size_and_language(const std::function<void(Size, const std::string&, const std::string&)>& check) {
    for (Size size : kSizes) {
      resize(size);
      if (HasFatalFailure()) return;
      for (const char* code : kLanguages) {
        const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + " " + code;
        SCOPED_TRACE(where);
        speak(code);
        if (HasFatalFailure()) return;
        check(size, code, where);
        if (HasFatalFailure()) return;
      }
    }
  }
  void frames() {
    s().async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  }
  // Checks the buttons matched by `buttons` (at least `least` of them) as kButtonsPlaced does.
  void expect_placed(const std::string& buttons, const std::string& within, int least, const std::string& where) {
    frames();
    Json at = s().script(kButtonsPlaced, Json::array({buttons, within}));
    ASSERT_TRUE(at.is_object()) << where;
    EXPECT_GE(at["count"].get<int>(), least) << where << " " << at;
    EXPECT_EQ(at["wrong"], Json::array()) << where << " " << at["window"];
  }
  void both_themes(const std::string& name) {
    const Json theme = s().script("return document.documentElement.dataset.theme || '';");
    for (const char* t : {"light", "dark"}) {
      s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({t}));
      shot(name + "-" + t);
    }
    s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({theme}));
  }
};

TEST_F(PageFitE2E, BlameActionsNoticesAndTheConflictEditorFitEverySizeAndLanguage) {
  // A file whose lines come from four commits, edited, so the changes list holds it; and a
  // repository stopped in a merge.
  fs::path repo = repo_with_remote(work(), "fit-blame", 4);
  write_file(repo / "notes.txt", read_file(repo / "notes.txt") + "edited\n");
  fs::path merging = merge_stopped_repo(work() / "fit-merge");
  if (HasFailure()) return;

  open(repo, {{"tarnwick.ui.detailTab", "changes"}, {"tarnwick.ui.inspectorOpen", "1"}, {"tarnwick.ui.inspectorTab", "blame"}});
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
  ASSERT_TRUE(click(".ex-row"));
  each_size_and_language([&](Size size, const std::string& code, const std::string& where) {
    // The blame of the selected file in the inspector, its first commit's block open: the
    // head's and the card's actions all inside the inspector and its list, none beyond an
    // edge; the hint inside the inspector's padding.
    ASSERT_TRUE(s().wait_for("document.querySelector('.inspector .blame-head[data-oid]')", std::chrono::seconds(20)));
    if (count(".inspector .blame-card") == 0) {
      ASSERT_TRUE(click(".inspector .blame-head[data-oid]"));
    }
    ASSERT_TRUE(s().wait_for("document.querySelector('.inspector .blame-card .blame-before')"));
    expect_placed(".inspector .blame-head.active button, .inspector .blame-card button", ".inspector, .inspector .blame-scroll", 6,
                  where + " blame");
    EXPECT_EQ(s().script("const l = document.querySelector('.inspector .blame-scroll'); return l.scrollWidth <= l.clientWidth + 1;"), true)
        << where;
    EXPECT_EQ(s().script("return Math.round(document.querySelector('.inspector .blame-view > .sheet-hint').getBoundingClientRect().left -"
                         " document.querySelector('.inspector').getBoundingClientRect().left);"),
              12)
        << where;
    if (code == "fr") both_themes("page-fit-blame-" + std::to_string(size.width));

    // A refusal of the AI settings (a base URL holding a user name and password): its
    // notice stands at the foot of the card, below the actions, which all stay reachable.
    ASSERT_TRUE(click(".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ctx-menu .ctx-item').length > 1"));
    s().script("document.querySelectorAll('.ctx-menu .ctx-item')[1].click();");
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .ai-base-url')"));
    choose(".ai-protocol", "openai");
    type(".ai-base-url", "https://ana:secret@127.0.0.1:9/v1");
    type(".ai-api-key", "key-for-test");
    ASSERT_TRUE(click(".ai-load-models"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .sheet-notices .toast.error')", std::chrono::seconds(20)));
    EXPECT_EQ(count(".toast-stack"), 0) << where;
    expect_placed(".sheet-card .sheet-body > .sheet-actions button", ".sheet-card", 2, where + " ai settings");
    EXPECT_EQ(s().script("const n = document.querySelector('.sheet-notices').getBoundingClientRect();"
                         "return [...document.querySelectorAll('.sheet-card .sheet-body > .sheet-actions button')]"
                         "  .every(b => b.getBoundingClientRect().bottom <= n.top);"),
              true)
        << where;
    if (code == "es") both_themes("page-fit-notice-" + std::to_string(size.width));
    dismiss_toasts();
    press("\uE00C");
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
  });
  if (HasFatalFailure()) return;

  // The conflict editor at each size and language: the file's actions and the sheet's own
  // stay inside the card and the window, reachable, while the versions scroll beneath them.
  open(merging);
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .cf-mark-resolved')", std::chrono::seconds(20)));
  press("\uE00C");
  each_size_and_language([&](Size size, const std::string& code, const std::string& where) {
    ASSERT_TRUE(click(".conflict-banner .btn"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .cf-mark-resolved')"));
    expect_placed(".cf-editor > .sheet-actions button", ".sheet-card, .cf-editor", 2, where + " file actions");
    expect_placed(".cf-footer button", ".sheet-card", 3, where + " sheet actions");
    if (size.height == 640 && code == "es") both_themes("page-fit-conflicts");
    press("\uE00C");
    ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
  });
  if (HasFatalFailure()) return;
  speak("es");
  Json wide = {{"width", 1280}, {"height", 820}};
  http("POST", s().url("/window/rect"), &wide);
}

// A merge started through the page that stops on conflicts: a translated notice, git's
// text beside it; resolved and continued through the page, the notice says the merge
// completed and the commit's message holds none of git's comment lines.
TEST_F(PageFitE2E, AMergeStoppedOnConflictsIsShownAsSuchAndContinuesToACleanMessage) {
  fs::path repo = make_repo(work() / "stop", {{"notes.txt", "base\n"}});
  ASSERT_TRUE(run_git(repo, {"checkout", "-q", "-b", "feature"}));
  write_file(repo / "notes.txt", "feature\n");
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-am", "feature"}));
  ASSERT_TRUE(run_git(repo, {"checkout", "-q", "main"}));
  write_file(repo / "notes.txt", "main\n");
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-am", "main"}));

  open(repo, {{"tarnwick.ui.detailTab", "changes"}});
  ASSERT_TRUE(click(".branch-chip"));
  ASSERT_TRUE(s().wait_for("document.querySelectorAll('.popover-panel .branch-row').length === 2"));
  ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", "feature"));
  ASSERT_TRUE(pick("Fusionar con la rama actual"));

  // The conflicts open, the notice at the card's foot says what happened in Spanish, with
  // git's own text folded beside it; no error.
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .sheet-notices .toast.stopped')", std::chrono::seconds(30)));
  EXPECT_EQ(text(".toast.stopped .toast-message"), "Merge detenido en 1 conflicto(s): resuélvelos para continuar");
  EXPECT_NE(text(".toast.stopped .toast-detail-text").find("CONFLICT (content): Merge conflict in notes.txt"), std::string::npos);
  EXPECT_EQ(count(".toast.error"), 0);
  s().script("document.querySelector('.toast.stopped .toast-detail').open = true;");
  both_themes("page-fit-stopped");

  ASSERT_TRUE(click(".cf-use-current"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.cf-resolved') && !document.querySelector('.cf-continue').disabled",
                           std::chrono::seconds(20)));
  ASSERT_TRUE(click(".cf-continue"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null", std::chrono::seconds(30)));
  EXPECT_TRUE(toast_shown("Merge completado"));
  EXPECT_EQ(count(".toast.stopped"), 0);

  EXPECT_EQ(git_output(repo, {"log", "-1", "--format=%B"}), "Merge branch 'feature'");
  EXPECT_EQ(git_output(repo, {"rev-parse", "HEAD^2"}), git_output(repo, {"rev-parse", "feature"}));
  EXPECT_EQ(read_file(repo / "notes.txt"), "main\n");
  EXPECT_EQ(git_output(repo, {"status", "--porcelain"}), "");
}

}  // namespace
