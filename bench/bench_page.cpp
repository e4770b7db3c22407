// How long the page's main thread is kept busy while a repository with many changed files
// opens: the real program in its window (under Xvfb), driven through WebKitWebDriver.
//
//   xvfb-run -a dbus-run-session -- build/bench/tarnwick_bench_page [files]
//
// It makes a repository with one commit and <files> new files (100,000 by default),
// remembers it as the page's open repository and reloads the page. A heartbeat in the page
// records the longest gap between its ticks, that is the longest task on the main thread,
// while the status arrives and the shell draws it.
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
  auto start = std::chrono::steady_clock::now();
  s.script(
      "window.__beat = {last: performance.now(), worst: 0};"
      "(function tick() { const now = performance.now(); const gap = now - window.__beat.last;"
      "  if (gap > window.__beat.worst) window.__beat.worst = gap; window.__beat.last = now; setTimeout(tick, 4); })();");
  bool shown = s.wait_for(
      "document.querySelectorAll('.file-row').length > 0 || document.querySelector('.tab-content .view-error')",
      std::chrono::seconds(300));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the shell settle
  Json worst = s.script("return window.__beat.worst;");
  Json error = s.script("const e = document.querySelector('.tab-content .view-error'); return e ? e.textContent : null;");
  std::printf("files: %ld\nstate shown: %s after %.1f s\nlongest main-thread task: %.0f ms (target below 100 ms)\n", files,
              shown ? "yes" : "no", seconds, worst.is_number() ? worst.get<double>() : -1.0);
  if (error.is_string()) std::printf("the view reported: %s\n", error.get<std::string>().c_str());
  s.close();
  fs::remove_all(home);
  return 0;
}
