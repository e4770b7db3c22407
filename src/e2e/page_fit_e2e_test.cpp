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

// Every text of the top bar's chips against its own box: the chip's text cut ("proyec…")
// shows as a text wider than the box that clips it.
const char* const kChipTextsCut =
    "return [...document.querySelectorAll('.top-bar .chip .chip-text')]"
    "  .filter(e => e.getBoundingClientRect().width > 0)"
    "  .map(e => ({text: e.textContent, scroll: e.scrollWidth, client: e.clientWidth}));";

// The topmost sheet's own actions against its body, the body scrolled to `arguments[0]`
// ('top' or 'end'): what the body shows in the strip below the action buttons (a point
// there must reach their row, the body or the card, never a line of the body), and the body's
// elements drawn under the row with the body scrolled to its end (none may be: the end of
// the body is where everything can be read); and whether the body scrolls.
const char* const kFooterAgainstBody =
    "const card = [...document.querySelectorAll('.sheet-card')].at(-1);"
    "const body = card.querySelector('.sheet-body');"
    "const row = [...card.querySelectorAll('.sheet-body > .sheet-actions, .sheet-body > .sheet-form > .sheet-actions')].at(-1);"
    "body.scrollTop = arguments[0] === 'end' ? body.scrollHeight : 0;"
    "const b = body.getBoundingClientRect(), r = row.getBoundingClientRect();"
    "const lowest = Math.max(...[...row.querySelectorAll('button')].map(e => e.getBoundingClientRect().bottom));"
    "const below = [];"
    "for (let y = Math.ceil(lowest) + 1; y < b.bottom; y += 2)"
    "  for (let x = b.left + 8; x < b.right - 8; x += 12) {"
    "    const hit = document.elementFromPoint(x, y);"
    "    if (hit && hit !== body && hit !== card && !row.contains(hit) && body.contains(hit))"
    "      below.push({x, y, hit: hit.className || hit.tagName, text: (hit.textContent || '').slice(0, 40)});"
    "  }"
    "const under = arguments[0] !== 'end' ? [] : [...body.querySelectorAll('*')].filter(e => {"
    "  if (row.contains(e) || e.contains(row) || e.children.length > 0 && e.textContent.trim() === '') return false;"
    "  const q = e.getBoundingClientRect();"
    "  return q.width > 0 && q.height > 0 && e.children.length === 0 && q.bottom > r.top + 1 && q.top < r.bottom - 1 &&"
    "    q.right > r.left && q.left < r.right;"
    "}).map(e => ({cls: e.className, text: e.textContent.slice(0, 40)}));"
    "return {below: below.slice(0, 5), under: under.slice(0, 5), body: [b.top, b.bottom], row: [r.top, r.bottom],"
    "  scrolls: body.scrollHeight > body.clientHeight + 1};";

// At the window's smallest size, in each language and both themes: the top bar's chips
// show their whole text; the sheets' actions stand below their bodies, nothing of the body
// beneath or under them; the rename sheet, opened on the branch's own name, says nothing of
// a taken name before anything is typed. And a refused push's notice says why first.
TEST_F(PageFitE2E, TheTopBarAndTheSheetsHoldTheirTextsAtTheSmallestSize) {
  // The bar at its fullest: a change counted on the repository's chip, a commit to push
  // counted on its chip, a second branch.
  fs::path repo = repo_with_remote(work(), "proyecto", 3);
  ASSERT_TRUE(run_git(repo, {"branch", "other", "HEAD~2"}));
  write_file(repo / "notes.txt", read_file(repo / "notes.txt") + "ahead\n");
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-am", "Ahead"}));
  write_file(repo / "notes.txt", read_file(repo / "notes.txt") + "edited\n");
  open(repo, {{"tarnwick.ui.detailTab", "changes"}});
  resize({980, 640});
  if (HasFatalFailure()) return;
  auto settings_item = [&](int index) {
    ASSERT_TRUE(click(".top-bar-actions > .icon-btn:last-of-type"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ctx-menu .ctx-item').length > " + std::to_string(index)));
    s().script("document.querySelectorAll('.ctx-menu .ctx-item')[arguments[0]].click();", Json::array({index}));
  };
  auto branch_menu = [&](int entry) {
    ASSERT_TRUE(click(".branch-chip"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.popover-panel .branch-row').length === 2"));
    ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", "other"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.ctx-menu .ctx-item').length > " + std::to_string(entry)));
    s().script("document.querySelectorAll('.ctx-menu .ctx-item')[arguments[0]].click();", Json::array({entry}));
  };
  struct SheetCase {
    const char* name;
    std::function<void()> open;
    const char* shown;
    bool fits;  // the body holds it all without scrolling (its lists scroll inside it)
  };
  // The branch menu's entries by their text in Spanish, found in every language by place.
  int compare_entry = -1, rename_entry = -1;
  {
    ASSERT_TRUE(click(".branch-chip"));
    ASSERT_TRUE(s().wait_for("document.querySelectorAll('.popover-panel .branch-row').length === 2"));
    ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", "other"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.ctx-menu .ctx-item')"));
    const Json texts = s().script("return [...document.querySelectorAll('.ctx-menu .ctx-item')].map(e => e.textContent.trim());");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == "Comparar con la rama actual") compare_entry = static_cast<int>(i);
      if (texts[i] == "Renombrar rama…") rename_entry = static_cast<int>(i);
    }
    press("\uE00C");
    press("\uE00C");
    ASSERT_GE(compare_entry, 0) << texts;
    ASSERT_GE(rename_entry, 0) << texts;
  }
  const SheetCase sheets[] = {
      {"aiSettings", [&] { settings_item(1); }, ".sheet-card .ai-settings", false},
      {"branchCompare", [&] { branch_menu(compare_entry); }, ".sheet-card .compare-tabs", true},
      {"renameBranch", [&] { branch_menu(rename_entry); }, ".sheet-card .rename-field", true},
      {"repoSettings", [&] { ASSERT_TRUE(click(".top-bar-actions > .icon-btn:nth-last-of-type(2)")); },
       ".sheet-card .repo-settings-remote-url", false},
  };
  for (const char* code : kLanguages) {
    SCOPED_TRACE(code);
    speak(code);
    if (HasFatalFailure()) return;
    for (const char* theme : {"light", "dark"}) {
      SCOPED_TRACE(theme);
      s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({theme}));
      frames();
      const Json chips = s().script(kChipTextsCut);
      ASSERT_GE(chips.size(), 4u) << chips;
      for (const Json& chip : chips) EXPECT_LE(chip["scroll"].get<int>(), chip["client"].get<int>()) << chip;
      if (std::string(code) == "es") shot(std::string("page-fit-top-bar-") + theme);
      for (const SheetCase& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        sheet.open();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(s().wait_for(std::string("document.querySelector('") + sheet.shown + "')", std::chrono::seconds(20)));
        frames();
        for (const char* at : {"top", "end"}) {
          const Json fit = s().script(kFooterAgainstBody, Json::array({at}));
          ASSERT_TRUE(fit.is_object()) << at;
          EXPECT_EQ(fit["below"], Json::array()) << at << " " << fit;
          EXPECT_EQ(fit["under"], Json::array()) << at << " " << fit;
          if (sheet.fits) EXPECT_EQ(fit["scrolls"], false) << at << " " << fit;
        }
        if (std::string(sheet.name) == "renameBranch") {
          EXPECT_EQ(value(".rename-field"), "other");
          EXPECT_EQ(count(".sheet-card .field-error"), 0);
          EXPECT_EQ(s().script("return document.querySelector('.sheet-card .btn.primary').disabled;"), true);
        }
        if (std::string(code) != "en") shot(std::string("page-fit-") + sheet.name + "-" + code + "-" + theme);
        press("\uE00C");
        ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
      }
    }
  }
  s().script("document.documentElement.dataset.theme = arguments[0];", Json::array({"light"}));

  // Someone else pushed meanwhile: the push is refused, and its notice says why in the
  // interface language, git's own text folded beside it, offering the pull that mends it.
  fs::path other = work() / "proyecto-other";
  ASSERT_TRUE(run_git(work(), {"clone", "-q", (work() / "proyecto-remote.git").string(), other.string()}));
  write_file(other / "theirs.txt", "theirs\n");
  ASSERT_TRUE(run_git(other, {"add", "theirs.txt"}));
  ASSERT_TRUE(run_git(other, {"commit", "-q", "-m", "Theirs"}));
  ASSERT_TRUE(run_git(other, {"push", "-q", "origin", "main"}));
  const std::pair<const char*, const char*> said[] = {
      {"es", "El remoto tiene commits que no tienes: haz pull primero y vuelve a hacer push"},
      {"en", "The remote has commits you don't have: pull first, then push again"},
      {"fr", "Le dépôt distant a des commits que vous n’avez pas : faites d’abord un pull, puis le push"},
  };
  for (const auto& [code, lead] : said) {
    SCOPED_TRACE(code);
    speak(code);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click(".sync-push"));
    ASSERT_TRUE(s().wait_for("document.querySelector('.toast.error')", std::chrono::seconds(30)));
    EXPECT_EQ(text(".toast.error .toast-message"), lead);
    EXPECT_NE(text(".toast.error .toast-detail-text").find("[rejected]"), std::string::npos);
    // Whole, not cut by the notice's three lines.
    EXPECT_EQ(s().script("const m = document.querySelector('.toast.error .toast-message');"
                         "return m.scrollHeight <= m.clientHeight + 1;"),
              true);
    EXPECT_EQ(s().script("return [...document.querySelectorAll('.toast.error .toast-actions .btn')]"
                         "  .some(b => b.textContent.toLowerCase().includes('pull'));"),
              true);
    if (std::string(code) == "es") both_themes("page-fit-push-refused");
    dismiss_toasts();
    ASSERT_TRUE(s().wait_for("document.querySelector('.toast') === null"));
  }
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
