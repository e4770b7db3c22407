// Diff lines in the real window. Wrapped: whatever the pane's width, unified or side by side,
// every line stays inside its row and no row covers the next, for lines of every length
// around the width of the pane, with tabs and with wide characters. Side by side, wrapped or
// not: each side takes half of the pane and a long line stays inside its own side.
#include <gtest/gtest.h>

#include <functional>

#include "repo_fixture.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

using DiffWrapE2E = WindowSuite;

// Scrolls the diff from its top to its end a screen at a time and gathers, at each stop,
// the rows whose content is taller than the row or that reach into the next one, and how
// many rows took more than one line.
const char* const kRowsChecked =
    "const done = arguments[arguments.length - 1]; const el = document.querySelector('.diff-scroll');"
    "const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "const bad = []; let tall = 0, seen = 0;"
    "(async () => { el.scrollTop = 0;"
    "  for (let stop = 0; stop < 200; stop++) { await frame();"
    "    const rows = [...el.querySelectorAll('.virtual-row')].sort((a, b) => a.dataset.index - b.dataset.index);"
    "    rows.forEach((row, i) => { const r = row.getBoundingClientRect(), c = row.firstElementChild.getBoundingClientRect(); seen++;"
    "      if (r.height > 22) tall++;"
    "      if (c.height > r.height + 0.5) bad.push(['taller', row.textContent.length, c.height, r.height]);"
    "      const next = rows[i + 1];"
    "      if (next && +next.dataset.index === +row.dataset.index + 1 && r.bottom > next.getBoundingClientRect().top + 0.5)"
    "        bad.push(['overlaps', row.textContent.length]); });"
    "    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break; el.scrollTop += el.clientHeight; }"
    "  done({bad: bad.slice(0, 10), tall, seen}); })();";

TEST_F(DiffWrapE2E, EveryLineStaysInItsRowAtEveryWidth) {
  // Lines of 1 to 170 characters (the old side of other letters, so side by side pairs
  // them), some led by tabs, some of wide characters.
  std::string before, after;
  for (int n = 1; n <= 170; ++n) {
    before += std::string(n, 'b') + "\n";
    after += std::string(n, 'a') + "\n";
  }
  for (int n = 50; n <= 90; ++n) after += "\t\t" + std::string(n, 'c') + "\n";
  for (int n = 1; n <= 40; n += 3) {
    std::string wide;
    for (int i = 0; i < n; ++i) wide += "漢字";
    after += wide + "\n";
  }
  fs::path repo = make_repo(work() / "wrap", {{"lines.txt", before}});
  write_file(repo / "lines.txt", after);
  open(repo, {{"tarnwick.ui.detailTab", "changes"}, {"tarnwick.ui.inspectorOpen", "0"}, {"tarnwick.diffWrapLines", "1"}});
  ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
  ASSERT_TRUE(click_text(".ex-row .ex-name", "lines.txt"));
  ASSERT_TRUE(s().wait_for("document.querySelector('.diff-scroll.wrap .diff-line')"));

  // The last round draws the code larger, as when its font arrives after the first drawing.
  for (int width : {1300, 980, 0}) {
    if (width == 0) {
      s().script("const st = document.createElement('style'); st.textContent = '.diff-scroll, .diff-probe-cells { font-size: 15px }';"
                 "document.head.append(st);");
    } else {
      Json rect = {{"width", width}, {"height", 800}};
      ASSERT_EQ(http("POST", s().url("/window/rect"), &rect).status, 200);
      ASSERT_TRUE(s().wait_for("Math.abs(window.outerWidth - " + std::to_string(width) + ") < 40"));
    }
    for (const char* layout : {"Unificado", "Lado a lado"}) {
      SCOPED_TRACE(std::to_string(width) + " " + layout);
      ASSERT_TRUE(click_text(".diff-layout .seg", layout));
      ASSERT_TRUE(s().wait_for(std::string("document.querySelector('.diff-scroll.wrap ") +
                               (layout[0] == 'U' ? ".diff-line" : ".diff-split-row") + "')"));
      Json rows = s().async_script(kRowsChecked);
      EXPECT_EQ(rows["bad"], Json::array()) << rows;
      EXPECT_GT(rows["tall"].get<int>(), 0) << rows;
      EXPECT_GT(rows["seen"].get<int>(), 200) << rows;
    }
  }
}

// Where the two cells of the first side-by-side row (inside the box arguments[0] names) that
// pairs a removed line with an added one lie in its pane, whether the added line's code is
// what a person sees at its start, the row's height, and the old side's scroll bar: its height
// and whether it is what a press at its place reaches.
const char* const kSidesPlaced =
    "const scope = document.querySelector(arguments[0]); const pane = scope && scope.querySelector('.diff-scroll');"
    "if (!pane) return null;"
    "const row = [...pane.querySelectorAll('.diff-split-row')].find(r => r.querySelector('.diff-cell.del') && r.querySelector('.diff-cell.add'));"
    "if (!row) return null; const [o, n] = row.children;"
    "const p = pane.getBoundingClientRect(), or = o.getBoundingClientRect(), nr = n.getBoundingClientRect();"
    "const code = n.querySelector('.diff-code').getBoundingClientRect();"
    "const hit = document.elementFromPoint(code.left + 4, code.top + 10);"
    "return {pane: p.left, width: pane.clientWidth, scrollWidth: pane.scrollWidth, scrollLeft: pane.scrollLeft,"
    "  oldLeft: or.left, oldWidth: or.width, newLeft: nr.left, newWidth: nr.width, code: code.left, height: nr.height,"
    "  hitsNew: !!hit && hit.closest('.diff-cell') === n,"
    "  bar: (b => { if (!b) return null; const r = b.getBoundingClientRect();"
    "    return {height: r.height, hit: document.elementFromPoint(r.left + 20, r.top + r.height / 2) === b}; })(scope.querySelector('.diff-side-bar.old'))};";

// Turns the wheel sideways (Shift held) over the old cell of that row until its side is at
// its end, then tells where the long line's last character and the added line's code lie,
// and puts the side back at its start.
const char* const kOldSideScrolled =
    "const done = arguments[arguments.length - 1]; const scope = document.querySelector(arguments[0]);"
    "const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "const row = [...scope.querySelectorAll('.diff-split-row')].find(r => r.querySelector('.diff-cell.del') && r.querySelector('.diff-cell.add'));"
    "const [o, n] = row.children; const before = n.querySelector('.diff-code').getBoundingClientRect().left;"
    "(async () => {"
    "  for (let i = 0; i < 40; i++) o.dispatchEvent(new WheelEvent('wheel', {deltaY: 120, shiftKey: true, bubbles: true, cancelable: true}));"
    "  await frame();"
    "  const walk = document.createTreeWalker(o.querySelector('.diff-code'), NodeFilter.SHOW_TEXT); let last = null;"
    "  while (walk.nextNode()) last = walk.currentNode;"
    "  const range = document.createRange(); range.setStart(last, last.length - 1); range.setEnd(last, last.length);"
    "  const ch = range.getBoundingClientRect();"
    "  const at = {lastLeft: ch.left, lastRight: ch.right, from: o.querySelector('.diff-gutter').getBoundingClientRect().right,"
    "    to: o.getBoundingClientRect().right, before, after: n.querySelector('.diff-code').getBoundingClientRect().left};"
    "  const bar = scope.querySelector('.diff-side-bar.old'); bar.scrollLeft = 0; bar.dispatchEvent(new Event('scroll'));"
    "  done(at); })();";

TEST_F(DiffWrapE2E, SideBySideShowsBothSidesInsideThePane) {
  // A 400-character line replaced by a short one: in a commit (wide.txt, tagged v2, with the
  // branch "old" one commit behind), in a stash and in the working tree (work.txt).
  const std::string long_line(400, 'o');
  fs::path repo = make_repo(work() / "sides", {{"wide.txt", "keep\n" + long_line + "\ntail\n"}});
  write_file(repo / "wide.txt", "keep\nshort new line\ntail\n");
  write_file(repo / "work.txt", "top\n" + long_line + "\nend\n");
  ASSERT_TRUE(run_git(repo, {"add", "-A"}));
  ASSERT_TRUE(run_git(repo, {"commit", "-q", "-m", "Commit 2"}));
  ASSERT_TRUE(run_git(repo, {"tag", "v2"}));
  ASSERT_TRUE(run_git(repo, {"branch", "old", "HEAD~1"}));
  write_file(repo / "work.txt", "top\nnew work line\nend\n");
  ASSERT_TRUE(run_git(repo, {"stash", "-q"}));
  write_file(repo / "work.txt", "top\nnew work line\nend\n");
  // In the dark theme: the other tests' pictures show the light one.
  open(repo, {{"tarnwick.ui.detailTab", "changes"}, {"tarnwick.ui.inspectorOpen", "0"}, {"tarnwick.diffLayout", "split"},
              {"tarnwick.diffWrapLines", "0"}, {"tarnwick.appearanceMode", "dark"}});

  // Each place that shows a diff, the box it draws in, and how a user gets its diff there.
  struct Place {
    const char* name;
    const char* scope;
    std::function<void()> reach;
  };
  auto tab = [&](const char* id) {
    ASSERT_TRUE(click(std::string(".side-rail-item[data-tab='") + id + "']"));
    ASSERT_TRUE(s().wait_for(std::string("document.querySelector('.side-rail-item.active[data-tab=\"") + id + "\"]')"));
  };
  auto file = [&](const char* scope, const char* name) {
    ASSERT_TRUE(s().wait_for(std::string("document.querySelector('") + scope + " .cfile-row')"));
    ASSERT_TRUE(click_text(std::string(scope) + " .cfile-row .cfile-name", name));
  };
  const Place places[] = {
      {"changes", ".tab-content",
       [&] {
         ASSERT_TRUE(s().wait_for("document.querySelector('.ex-row')"));
         ASSERT_TRUE(click_text(".ex-row .ex-name", "work.txt"));
       }},
      {"history", ".tab-content",
       [&] {
         tab("history");
         ASSERT_TRUE(s().wait_for("document.querySelector('.history-row')"));
         ASSERT_TRUE(click_text(".history-row .history-subject", "Commit 2"));
         file(".tab-content", "wide.txt");
       }},
      {"tags", ".tab-content",
       [&] {
         tab("tags");
         // The only tag is selected at once (a press on it would read its files again).
         ASSERT_TRUE(s().wait_for("document.querySelector('.tag-row.selected[data-tag=\"v2\"]')"));
         file(".tag-detail", "wide.txt");
       }},
      {"stash", ".sheet-card",
       [&] {
         tab("changes");
         ASSERT_TRUE(click_holding(".top-bar-actions .chip", "Stash"));
         ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card .stash-row')"));
         ASSERT_TRUE(click(".stash-row[data-index='0']"));
         file(".sheet-card", "work.txt");
       }},
      {"comparison", ".sheet-card",
       [&] {
         ASSERT_TRUE(click(".branch-chip"));
         ASSERT_TRUE(s().wait_for("document.querySelector('.popover-panel .branch-row')"));
         ASSERT_TRUE(right_click(".popover-panel .branch-row .row-title", "old"));
         ASSERT_TRUE(pick("Comparar con la rama actual"));
         file(".sheet-card", "wide.txt");
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    place.reach();
    if (HasFatalFailure()) return;
    const std::string scope = place.scope;
    for (int width : {1280, 980}) {
      Json rect = {{"width", width}, {"height", 800}};
      ASSERT_EQ(http("POST", s().url("/window/rect"), &rect).status, 200);
      ASSERT_TRUE(s().wait_for("Math.abs(window.outerWidth - " + std::to_string(width) + ") < 40"));
      for (bool wrap : {false, true}) {
        SCOPED_TRACE(std::to_string(width) + (wrap ? " wrapped" : " unwrapped"));
        if (wrap != (count(scope + " .diff-wrap.on") == 1)) ASSERT_TRUE(click(scope + " .diff-wrap"));
        ASSERT_TRUE(s().wait_for("document.querySelector('" + scope + " .diff-scroll" + (wrap ? ".wrap" : ":not(.wrap)") +
                                 " .diff-split-row .diff-cell.add')"));
        s().async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        Json at = s().script(kSidesPlaced, Json::array({scope}));
        ASSERT_TRUE(at.is_object()) << at;
        double pane = at["pane"].get<double>(), shown = at["width"].get<double>();
        // Half of the pane each, at least 380 px wide unwrapped; the pane scrolls sideways
        // only when it is narrower than the two
        double half = wrap ? shown / 2 : std::max(380.0, shown / 2);
        EXPECT_NEAR(at["oldLeft"].get<double>(), pane, 1.5) << at;
        EXPECT_NEAR(at["oldWidth"].get<double>(), half, 2) << at;
        EXPECT_NEAR(at["newWidth"].get<double>(), half, 2) << at;
        EXPECT_NEAR(at["newLeft"].get<double>(), pane + at["oldWidth"].get<double>(), 1.5) << at;
        // (not even by the fraction of a pixel that rounding leaves).
        EXPECT_LE(at["scrollWidth"].get<double>(), wrap || shown >= 760 ? shown : 761) << at;
        EXPECT_EQ(at["scrollLeft"], 0) << at;
        // The added line starts inside the pane, and what shows there is its own cell.
        EXPECT_LT(at["code"].get<double>() + 20, pane + shown) << at;
        EXPECT_EQ(at["hitsNew"], true) << at;
        // The long line takes several lines wrapped; unwrapped every row keeps its height.
        if (wrap) {
          EXPECT_GT(at["height"].get<double>(), 63) << at;
          continue;
        }
        EXPECT_EQ(at["height"], 21) << at;
        // Unwrapped, the old side has a scroll bar to grab, and scrolls its long line to its
        // end by itself, inside its own half; the new side stays where it was.
        ASSERT_TRUE(at["bar"].is_object()) << at;
        EXPECT_GE(at["bar"]["height"].get<double>(), 8) << at;
        EXPECT_EQ(at["bar"]["hit"], true) << at;
        if (width == 1280) shot(std::string("diff-sides-") + place.name + "-unwrapped");
        Json end = s().async_script(kOldSideScrolled, Json::array({scope}));
        EXPECT_GE(end["lastLeft"].get<double>(), end["from"].get<double>()) << end;
        EXPECT_LE(end["lastRight"].get<double>(), end["to"].get<double>() + 0.5) << end;
        EXPECT_GT(end["lastRight"].get<double>(), end["to"].get<double>() - 30) << end;
        EXPECT_EQ(end["after"], end["before"]) << end;
      }
    }
    shot(std::string("diff-sides-") + place.name);
    if (scope == ".sheet-card") {
      press("\uE00C");  // Escape
      ASSERT_TRUE(s().wait_for("document.querySelector('.sheet-card') === null"));
    }
  }
  Json rect = {{"width", 1280}, {"height", 820}};
  http("POST", s().url("/window/rect"), &rect);
}

}  // namespace
