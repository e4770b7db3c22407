// Wrapped diff lines in the real window: whatever the pane's width, unified or side by side,
// every line stays inside its row and no row covers the next, for lines of every length
// around the width of the pane, with tabs and with wide characters.
#include <gtest/gtest.h>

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

}  // namespace
