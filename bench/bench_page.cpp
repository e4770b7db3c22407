// How long the page's main thread is kept busy by very large changes: the real program in
// its window (under Xvfb), driven through WebKitWebDriver.
//
//   xvfb-run -a dbus-run-session -- build/bench/tarnwick_bench_page [files]
//
// It makes a repository with one commit, <files> new files (100,000 by default) and one file
// of 50,000 lines, remembers it as the page's open repository and reloads the page. The page
// records the longest gap between two animation frames in each phase: the status arriving
// and drawn as a tree, the switch to the flat list and its scrolling, and the large file's
// diff opened past its gate and scrolled to its end.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "webdriver.h"

using namespace tarnwick::e2e;
using tarnwick::Json;

namespace {

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  long files = argc > 1 ? std::atol(argv[1]) : 100000;
  fs::path home = fs::temp_directory_path() / ("tarnwick-bench-page-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::path repo = home / "work" / "big";
  fs::create_directories(repo / "files");
  std::string q = "'" + repo.string() + "'";
  if (!sh("git -C " + q + " init -q -b main && git -C " + q + " -c user.name=b -c user.email=b@b commit -q --allow-empty -m first"))
    return 1;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < files; ++i) {
    fs::path dir = repo / "files" / std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << i << "\n";
  }
  {
    std::ofstream big(repo / "big.txt");
    for (int i = 1; i <= 50000; ++i) big << "int value_" << i << " = " << i << "; // line " << i << "\n";
  }
  std::cout << "made " << files << " changed files in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count()
            << " s\n";

  Driver d(home);
  Session s(d, program_path());
  if (!s.wait_for("document.querySelector('.app-shell')")) return 1;
  Json opened = s.invoke("open_repository", {{"path", repo.string()}});
  if (opened["ok"] != true) {
    std::cerr << "open_repository failed: " << tarnwick::to_json_text(opened) << "\n";
    return 1;
  }
  std::string key = opened["value"];
  s.script(
      "localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([arguments[0]]));"
      "localStorage.setItem('tarnwick.activeRepoPath', arguments[0]);"
      "window.__beforeReload = true; setTimeout(() => location.reload(), 0);",
      Json::array({key}));
  if (!s.wait_for("!window.__beforeReload && document.querySelector('.app-shell')")) return 1;
  // The longest gap between animation frames since the last reset.
  s.script(
      "window.__frames = {last: performance.now(), worst: 0};"
      "(function frame(now) { const gap = now - window.__frames.last;"
      "  if (gap > window.__frames.worst) window.__frames.worst = gap; window.__frames.last = now;"
      "  requestAnimationFrame(frame); })(performance.now());");
  auto phase = [&](const char* name, const std::string& action, const std::string& done, int limit_s) {
    s.script("window.__frames.worst = 0; window.__frames.last = performance.now();");
    auto start = std::chrono::steady_clock::now();
    if (!action.empty()) s.script(action);
    bool ok = s.wait_for(done, std::chrono::seconds(limit_s));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Json worst = s.script("return window.__frames.worst;");
    std::printf("%-44s %s in %5.1f s, longest frame gap %4.0f ms (target below 100 ms)\n", name, ok ? "done" : "NOT DONE", seconds,
                worst.is_number() ? worst.get<double>() : -1.0);
  };
  // Scrolls the element in steps, one per frame, and marks the end.
  auto scroll = [](const std::string& selector) {
    return "window.__scrolled = false; const el = document.querySelector('" + selector + "'); let n = 0;"
           "(function step() { el.scrollTop += el.clientHeight * 3; if (++n < 60 && el.scrollTop + el.clientHeight < el.scrollHeight)"
           "  requestAnimationFrame(step); else window.__scrolled = true; })();";
  };
  phase("status arrives, drawn as a tree", "", "document.querySelectorAll('.ex-row').length > 0", 300);
  phase("switch to the flat list",
        "[...document.querySelectorAll('.seg-switch .seg')].find(b => b.textContent === 'Plano').click();",
        "document.querySelector('.ex-dir')", 60);
  phase("scroll the flat list", scroll(".ex-list"), "window.__scrolled", 60);
  phase("open the 50,000-line file's diff",
        "[...document.querySelectorAll('.ex-row')].find(r => r.textContent.includes('big.txt')) || "
        "(document.querySelector('.ex-list').scrollTop = 0);",
        "[...document.querySelectorAll('.ex-row')].some(r => r.querySelector('.ex-name').textContent === 'big.txt')", 30);
  phase("select it (gated)",
        "[...document.querySelectorAll('.ex-row')].find(r => r.querySelector('.ex-name').textContent === 'big.txt').click();",
        "document.querySelector('.diff-gate')", 60);
  phase("show it anyway", "document.querySelector('.diff-gate .btn').click();", "document.querySelectorAll('.diff-line').length > 0", 60);
  Json lines = s.script("return document.querySelector('.diff-scroll .virtual-inner').style.height;");
  phase("scroll the diff to its end", scroll(".diff-scroll"), "window.__scrolled", 60);
  std::printf("files: %ld; the diff's virtual height: %s\n", files, lines.is_string() ? lines.get<std::string>().c_str() : "?");
  s.close();
  fs::remove_all(home);
  return 0;
}
