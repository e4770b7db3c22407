// How long the page's main thread is kept busy by very large repositories: the real program
// in its window (under Xvfb), driven through WebKitWebDriver.
//
//   xvfb-run -a dbus-run-session -- build/bench/tarnwick_bench_page [changes] [history] [blame] [files]
//                                   [long-blame [runs]] [memory <repository>] [--cpu] [--gaps] [--split]
//
// Without names the first three groups run. Each group makes its repository, remembers it as
// the page's only open repository and reloads the page on it; the page records the longest gap
// between two animation frames in each phase, and the longest the main thread was held.
//  - changes: one commit, <files> new files (100,000 by default) and one file of 50,000 lines;
//    the status drawn as a tree, the switch to the flat list and its scrolling, and the large
//    file's diff opened past its gate and scrolled to its end.
//  - history: 100,000 commits (made by git fast-import); the first page drawn, the list
//    scrolled to its end while its pages of 200 load one after another, a commit selected.
//  - blame: a file of 50,000 lines last changed by 100 commits in blocks of 10 lines, its last
//    line edited; its blame opened from the file's menu (beside the time of git's own blame of
//    the file), scrolled, a commit's card opened.
//  - long-blame [runs]: a C file of 7,237 lines with twelve years of history (4,380 commits);
//    its blame as the page receives it (from the page's call to the reply's value in its
//    hands, the channel and the reply's parsing included) beside git's own blame of the file,
//    in turns, `runs` times each (5 by default) after one of each to warm up; the medians;
//    then the same for blame_at of the commit at nine tenths of the history (HEAD~438).
//  - memory <repository>: a repository made by bench/make_repo.py opened and its status drawn;
//    then the resident memory of the program's processes.
// With --cpu each phase also prints the processor time the program, the web process's threads
// and the X server spent in it (what draws a frame the page's thread did not hold up); with
// --gaps, each frame gap over 50 ms and each task over 20 ms with its time in the phase, and
// when the phase's condition first held; with --split, each scroll's steps divided into the
// page's script, the style and layout, and the rest of the frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "bench_args.h"
#include "bench_repos.h"
#include "bench_run.h"
#include "webdriver.h"

using namespace tarnwick::e2e;
using namespace tarnwick::bench;
using tarnwick::Json;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The processes below this one (the driver, the program, the web view's processes), by name.
std::vector<std::pair<pid_t, std::string>> descendants();

bool print_cpu = false;
bool print_gaps = false;
bool print_split_flag = false;

// The processor time (ms) of a thread or process from its stat file, and its name.
std::pair<std::string, double> cpu_of(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return {};
  std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // After the name: state, then ten fields up to the user and system times.
  for (int i = 0; i < 11; ++i) rest >> field;
  long user = 0, system = 0;
  rest >> user >> system;
  return {line.substr(open + 1, close - open - 1), (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

// The processor time so far of the program (its main thread and the rest), of the web
// process's threads grouped by what they do (its main thread: script, style, layout, the
// painting's recording; the compositor; the painting workers; the software GL rasterizer's
// threads; the rest) and of the X server.
std::map<std::string, double> cpu_times() {
  std::map<std::string, double> out;
  for (const auto& [pid, name] : descendants()) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    if (name == fs::path(program_path()).filename().string().substr(0, 15)) {
      // Its main thread presents the web view's frames in the window; the others run commands.
      const double main = cpu_of(proc / "task" / std::to_string(pid) / "stat").second;
      out["program main"] += main;
      out["program other"] += cpu_of(proc / "stat").second - main;
      continue;
    }
    if (name != "WebKitWebProces") continue;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
      auto [thread, ms] = cpu_of(task.path() / "stat");
      const char* group = task.path().filename() == std::to_string(pid) ? "web main"
                          : thread.find("Compositor") != std::string::npos ? "web compositor"
                          : thread.rfind("Skia", 0) == 0                   ? "web painting"
                          : thread.rfind("llvmpipe", 0) == 0               ? "web GL rasterizer"
                                                                           : "web other";
      out[group] += ms;
    }
  }
  // The X server this window draws on, which shows the frames.
  if (const char* display = std::getenv("DISPLAY")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline");
      std::string arg;
      if (!std::getline(in, arg, '\0') || fs::path(arg).filename() != "Xvfb") continue;
      if (std::getline(in, arg, '\0') && arg == display) out["X server"] += cpu_of(e.path() / "stat").second;
    }
  }
  return out;
}

// <commits> commits, each changing one of 100 small files; a body on one in ten.
bool make_history(const fs::path& repo, long commits) {
  if (!init_repo(repo)) return false;
  return fast_import(repo, [&](auto put) {
    for (long i = 1; i <= commits; ++i) {
      std::string message = "Change " + std::to_string(i) + ": adjust module " + std::to_string(i % 100) + "\n";
      if (i % 10 == 0) message += "\nWhy: the module " + std::to_string(i % 100) + " needed it.\nSecond line of the body.\n";
      put(commit_head(i, 1600000000 + i * 600, kAuthors[i % 7], message));
      put("M 100644 inline src/m" + std::to_string(i % 100) + "/file.txt\n" + payload("revision " + std::to_string(i) + "\n"));
    }
  });
}

// 1 commit, <files> new files in folders of 1000, and a file of 50,000 lines.
bool make_changes(const fs::path& repo, long files) {
  if (!init_repo(repo) || !sh("git -C " + quoted(repo) + " -c user.name=b -c user.email=b@b commit -q --allow-empty -m first"))
    return false;
  for (long i = 0; i < files; ++i) {
    fs::path dir = repo / "files" / std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << i << "\n";
  }
  std::ofstream big(repo / "big.txt");
  for (int i = 1; i <= 50000; ++i) big << "int value_" << i << " = " << i << "; // line " << i << "\n";
  return true;
}

class Bench {
 public:
  explicit Bench(Session& s) : s_(s) {}

  // Opens the repository as the page's only one on the given tab, and starts the recorder of
  // the longest gap between animation frames and of the commands the page sends.
  bool open(const fs::path& repo, const std::string& tab) {
    Json opened = s_.invoke("open_repository", {{"path", repo.string()}});
    if (opened["ok"] != true) {
      std::cerr << "open_repository failed: " << tarnwick::to_json_text(opened) << "\n";
      return false;
    }
    s_.script(
        "localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([arguments[0]]));"
        "localStorage.setItem('tarnwick.activeRepoPath', arguments[0]);"
        "localStorage.setItem('tarnwick.ui.detailTab', arguments[1]);"
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0);",
        Json::array({opened["value"], tab}));
    if (!s_.wait_for("!window.__beforeReload && document.querySelector('.app-shell')", std::chrono::seconds(60))) return false;
    // Two heartbeats: animation frames (a gap is a frame the user did not see) and a 5 ms
    // timer (how late it fires is how long script, style or layout held the main thread; a
    // frame gap beyond that is drawing). Every command message goes through JSON.stringify,
    // every reply through JSON.parse: the recorder notes the command's name and arguments
    // (nothing else of the message) and how long each large reply took to parse.
    s_.script(
        "window.__frames = {last: performance.now(), worst: 0, start: 0, long: []};"
        "(function frame(now) { const f = window.__frames, gap = now - f.last;"
        "  if (gap > f.worst) f.worst = gap; if (gap > 50) f.long.push(['frame', f.last - f.start, gap]); f.last = now;"
        "  requestAnimationFrame(frame); })(performance.now());"
        "window.__timer = {worst: 0}; (function tick() { const at = performance.now(); setTimeout(() => {"
        "  const late = performance.now() - at - 5; window.__timer.worst = Math.max(window.__timer.worst, late);"
        "  if (late > 20) window.__frames.long.push(['task', at - window.__frames.start, late]); tick(); }, 5); })();"
        "window.__calls = []; window.__parsed = []; const stringify = JSON.stringify, parse = JSON.parse;"
        "JSON.stringify = function (v, ...rest) {"
        "  if (v && typeof v === 'object' && typeof v.cmd === 'string' && 'key' in v)"
        "    window.__calls.push({cmd: v.cmd, args: v.args, at: performance.now()});"
        "  return stringify.call(this, v, ...rest); };"
        "JSON.parse = function (text, ...rest) { const at = performance.now(); const v = parse.call(this, text, ...rest);"
        "  if (text.length > 10000) window.__parsed.push({at, took: performance.now() - at, size: text.length}); return v; };");
    return s_.wait_for("document.querySelector('.side-rail-item.active[data-tab=\"" + tab + "\"]')");
  }

  // Runs one phase; answers how long it took to be done (negative: not done in time).
  double phase(const char* name, const std::string& action, const std::string& done, int limit_s) {
    s_.script(
        "window.__frames.worst = 0; window.__frames.last = window.__frames.start = performance.now(); window.__frames.long = [];"
        "window.__timer.worst = 0;");
    auto start = std::chrono::steady_clock::now();
    const auto cpu_before = print_cpu ? cpu_times() : std::map<std::string, double>{};
    // When the condition first holds, seen from the change of the document that made it so.
    if (print_gaps)
      s_.script("const f = window.__frames; const o = new MutationObserver(() => { if (" + done +
                ") { f.long.push(['done', performance.now() - f.start, 0]); o.disconnect(); } });"
                "o.observe(document.body, {childList: true, subtree: true, attributes: true});");
    if (!action.empty()) s_.script(action);
    bool ok = s_.wait_for(done, std::chrono::seconds(limit_s));
    double took = seconds_since(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Json worst = s_.script("return [window.__frames.worst, window.__timer.worst];");
    auto at = [&](std::size_t i) { return worst.is_array() && worst[i].is_number() ? worst[i].get<double>() : -1.0; };
    std::printf("%-40s %-8s in %5.1f s, longest frame gap %5.0f ms, longest task %5.0f ms\n", name, ok ? "done" : "NOT DONE", took,
                at(0), at(1));
    if (print_gaps) {
      Json long_ones = s_.script("return window.__frames.long;");
      std::printf("%-40s", "  gaps and tasks over 50/20 ms (at+ms):");
      for (const Json& g : long_ones)
        if (g.is_array() && g.size() == 3 && g[1].is_number() && g[2].is_number())
          std::printf(" %s %.0f+%.0f", g[0].get<std::string>().c_str(), g[1].get<double>(), g[2].get<double>());
      std::printf("\n");
    }
    if (print_cpu) {
      std::printf("%-40s", "  processor time (ms):");
      for (const auto& [group, ms] : cpu_times()) std::printf(" %s %.0f", group.c_str(), ms - cpu_before.at(group));
      std::printf("\n");
    }
    std::fflush(stdout);
    return ok ? took : -1;
  }

  Json script(const std::string& body) { return s_.script(body); }

  // Calls a command through the page's channel as the page does and answers how long (ms)
  // the page waited for the value, its length when it is an array or holds "lines" (negative: failed), and
  // how long of that the page spent parsing the reply's texts.
  struct Timed {
    double ms = -1;
    long length = -1;
    double parsing_ms = 0;
  };
  Timed timed_call(const std::string& cmd, const Json& args, int limit_s) {
    s_.script(
        "window.__timed = null; const at = performance.now(); window.__parsed = [];"
        "window.__TARNWICK_IPC__.invoke(arguments[0], arguments[1]).then("
        "  v => { window.__timed = [performance.now() - at, Array.isArray(v) ? v.length : Array.isArray(v?.lines) ? v.lines.length : 0,"
        "                           window.__parsed.reduce((sum, p) => sum + p.took, 0)]; },"
        "  () => { window.__timed = [-1, -1, 0]; });",
        Json::array({cmd, args}));
    if (!s_.wait_for("window.__timed", std::chrono::seconds(limit_s))) return {};
    Json t = s_.script("return window.__timed;");
    return {t[0].get<double>(), t[1].get<long>(), t[2].get<double>()};
  }
  Json invoke(const std::string& cmd, const Json& args) { return s_.invoke(cmd, args); }

  // With --split: per step of the last scroll, the page's script from the scroll event to the
  // next frame's callback, the style and layout it then forces, and the rest until the next
  // scroll event (the painting's recording, compositing, the wait for the frame).
  void split() {
    if (!print_split_flag) return;
    Json s = s_.script(
        "const q = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? [s[s.length >> 1], s[s.length - 1], a.reduce((x, y) => x + y, 0)] : [-1, -1, 0]; };"
        "const p = window.__split; return p ? [q(p.script), q(p.layout), q(p.rest), p.script.length,"
        "  [0, 1, 2].map((i) => [p.script[i] ?? -1, p.layout[i] ?? -1, p.rest[i] ?? -1])] : null;");
    if (!s.is_array() || s.size() != 5) return;
    std::printf("  %d steps, median/longest/sum ms: script %.0f/%.0f/%.0f, style and layout %.0f/%.0f/%.0f, rest %.0f/%.0f/%.0f\n",
                s[3].get<int>(), s[0][0].get<double>(), s[0][1].get<double>(), s[0][2].get<double>(), s[1][0].get<double>(),
                s[1][1].get<double>(), s[1][2].get<double>(), s[2][0].get<double>(), s[2][1].get<double>(), s[2][2].get<double>());
    std::printf("  the first three steps (script/layout/rest ms):");
    for (const Json& step : s[4]) std::printf(" %.0f/%.0f/%.0f", step[0].get<double>(), step[1].get<double>(), step[2].get<double>());
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  Session& s_;
};

// Scrolls the element in steps, one per frame, at most 60 of them (each at least three
// screens, and large enough to reach the end), and marks the end.
// With --split each step is also timed (see Bench::split); the style and layout are forced
// where the frame would have done them.
std::string scroll(const std::string& selector) {
  const bool timed = print_split_flag;
  return std::string("window.__scrolled = false; const el = document.querySelector('") + selector + "'); let n = 0;"
         "const step = Math.max(el.clientHeight * 3, Math.ceil(el.scrollHeight / 60));" +
         (timed ? "const split = window.__split = {script: [], layout: [], rest: []}; let scrolled = null, left = null;"
                  "document.addEventListener('scroll', () => { if (scrolled === null) { scrolled = performance.now();"
                  "  if (left !== null) split.rest.push(scrolled - left); } }, true);"
                  "(function next() { const now = performance.now();"
                  "  if (scrolled !== null) { split.script.push(now - scrolled); document.body.offsetHeight;"
                  "    split.layout.push(performance.now() - now); }"
                  "  scrolled = null; el.scrollTop += step; left = performance.now();"
                : "(function next() { el.scrollTop += step;") +
         "  if (++n < 60 && el.scrollTop + el.clientHeight < el.scrollHeight) requestAnimationFrame(next); else window.__scrolled = true; })();";
}

const char* const kRowNamed = "[...document.querySelectorAll('.ex-row')].find(r => r.querySelector('.ex-name').textContent === 'big.txt')";

void bench_changes(Bench& b, const fs::path& home, long files) {
  fs::path repo = home / "work" / "changes";
  auto t0 = std::chrono::steady_clock::now();
  if (!make_changes(repo, files)) return;
  std::printf("changes: made %ld changed files in %.0f s\n", files, seconds_since(t0));
  if (!b.open(repo, "changes")) return;
  b.phase("status arrives, drawn as a tree", "", "document.querySelectorAll('.ex-row').length > 0", 300);
  b.phase("switch to the flat list", "[...document.querySelectorAll('.seg-switch .seg')].find(b => b.textContent === 'Plano').click();",
          "document.querySelector('.ex-dir')", 60);
  b.phase("scroll the flat list", scroll(".ex-list"), "window.__scrolled", 60);
  b.split();
  b.phase("back to the list's top", "document.querySelector('.ex-list').scrollTop = 0;", std::string("!!") + kRowNamed, 30);
  b.phase("select it (gated)", std::string(kRowNamed) + ".click();", "document.querySelector('.diff-gate')", 60);
  b.phase("show it anyway", "document.querySelector('.diff-gate .btn').click();", "document.querySelectorAll('.diff-line').length > 0", 60);
  Json height = b.script("return document.querySelector('.diff-scroll .virtual-inner').style.height;");
  b.phase("scroll the diff to its end", scroll(".diff-scroll"), "window.__scrolled", 60);
  b.split();
  std::printf("changes: %ld files; the diff's virtual height: %s\n", files, height.is_string() ? height.get<std::string>().c_str() : "?");
}

void bench_history(Bench& b, const fs::path& home) {
  constexpr long kCommits = 100000;
  fs::path repo = home / "work" / "history";
  auto t0 = std::chrono::steady_clock::now();
  if (!make_history(repo, kCommits)) return;
  std::printf("history: made %ld commits in %.0f s\n", kCommits, seconds_since(t0));
  if (!b.open(repo, "history")) return;
  b.phase("history's first page drawn", "", "document.querySelector('.history-row')", 60);
  // Keeps the list at its end, one move per frame, until the last commit is drawn.
  const std::string last = "'Change 1: adjust module 1'";
  b.phase("scroll through 500 pages to the end",
          "const el = document.querySelector('.history-list');"
          "(function next() { el.scrollTop = el.scrollHeight;"
          "  const rows = [...el.querySelectorAll('.history-subject')];"
          "  if (!rows.some(r => r.textContent === " + last + ")) requestAnimationFrame(next); })();",
          "[...document.querySelectorAll('.history-subject')].some(r => r.textContent === " + last + ")", 300);
  b.phase("select the oldest commit",
          "[...document.querySelectorAll('.history-row')].find(r => r.querySelector('.history-subject').textContent === " + last + ").click();",
          "document.querySelector('.history-row.selected') && document.querySelector('.commit-header')", 30);
  Json calls = b.script("return window.__calls.filter(c => c.cmd === 'get_log').map(c => c.args.skip);");
  std::set<long> skips;
  long pages = 0;
  for (const Json& skip : calls) {
    skips.insert(skip.get<long>());
    ++pages;
  }
  // Per page: from the request to its reply being parsed (the back end and the channel), the
  // parsing, and from there to the next page's request (the page drawing it, and the frames
  // the scrolling waits for).
  Json spans = b.script(
      "const logs = window.__calls.filter(c => c.cmd === 'get_log'); const out = {wait: [], parse: [], page: []};"
      "logs.forEach((c, i) => { const r = window.__parsed.find(p => p.at >= c.at); if (!r) return;"
      "  out.wait.push(r.at - c.at); out.parse.push(r.took); if (logs[i + 1]) out.page.push(logs[i + 1].at - r.at - r.took); });"
      "const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[s.length >> 1] : -1; };"
      "return [median(out.wait), median(out.parse), median(out.page), Math.max(...out.page)];");
  if (spans.is_array() && spans.size() == 4 && spans[3].is_number())
    std::printf("history: per page (median) %.0f ms to the reply, %.1f ms parsing it, %.0f ms to the next request (longest %.0f ms)\n",
                spans[0].get<double>(), spans[1].get<double>(), spans[2].get<double>(), spans[3].get<double>());
  Json rows = b.script("return document.querySelector('.history-list .virtual-inner').style.height;");
  std::printf("history: %ld log pages asked, %ld of them again; the list's virtual height: %s\n", pages,
              pages - static_cast<long>(skips.size()), rows.is_string() ? rows.get<std::string>().c_str() : "?");
}

void bench_blame(Bench& b, const fs::path& home) {
  fs::path repo = home / "work" / "blame";
  auto t0 = std::chrono::steady_clock::now();
  if (!make_blame(repo)) return;
  std::printf("blame: made 101 commits of a 50,000-line file in %.0f s\n", seconds_since(t0));
  if (!b.open(repo, "changes")) return;
  if (b.phase("status drawn", "", std::string("!!") + kRowNamed, 60) < 0) return;
  b.script(std::string(kRowNamed) + ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 120, clientY: 140}));");
  // git's own blame of the file, once before the opening and once after (the machine's load
  // moves), against their mean.
  auto git_blame_s = [&] {
    auto g0 = std::chrono::steady_clock::now();
    sh("git -C " + quoted(repo) + " blame --porcelain big.txt >/dev/null");
    return seconds_since(g0);
  };
  double git_before = git_blame_s();
  double opened = b.phase("blame of 50,000 lines opened",
                          "[...document.querySelectorAll('.ctx-menu .ctx-item')].find(i => i.textContent.includes('Ver blame')).click();",
                          "document.querySelector('.blame-line')", 120);
  double git_after = git_blame_s();
  std::printf("blame: opened in %.1f s, git's own blame of the file %.1f s before and %.1f s after: %.2f times git's\n", opened,
              git_before, git_after, opened / ((git_before + git_after) / 2));
  b.phase("scroll the blame to its end", scroll(".blame-scroll"), "window.__scrolled", 60);
  b.split();
  b.phase("open a commit's card", "document.querySelector('.blame-head[data-oid]').click();", "document.querySelector('.blame-card')",
          30);
  Json height = b.script("return document.querySelector('.blame-scroll .virtual-inner').style.height;");
  std::printf("blame: the list's virtual height: %s\n", height.is_string() ? height.get<std::string>().c_str() : "?");
}


double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void bench_long_blame(Bench& b, const fs::path& home, int runs) {
  fs::path repo = home / "work" / "long-blame";
  auto t0 = std::chrono::steady_clock::now();
  if (!make_long_history_blame(repo)) return;
  std::printf("long-blame: made 4,380 commits, 1,095 of them changing src/engine.c, in %.0f s\n", seconds_since(t0));
  if (!b.open(repo, "changes")) return;
  Json key = b.invoke("open_repository", {{"path", repo.string()}})["value"];
  // The working file's blame, then blame_at of the commit at nine tenths of the history.
  auto series = [&](const char* name, const std::string& cmd, const Json& args, const std::string& git_args) {
    auto git_ms = [&] {
      auto g0 = std::chrono::steady_clock::now();
      sh("git -C " + quoted(repo) + " blame --porcelain " + git_args + " >/dev/null");
      return seconds_since(g0) * 1000;
    };
    std::vector<double> ours, theirs;
    long lines = 0;
    for (int i = 0; i <= runs; ++i) {
      const Bench::Timed t = b.timed_call(cmd, args, 300);
      if (t.ms < 0) {
        std::printf("long-blame: %s failed or took over 300 s\n", name);
        return;
      }
      lines = t.length;
      double g = git_ms();
      if (i == 0) continue;  // warm-up
      ours.push_back(t.ms);
      theirs.push_back(g);
      std::printf("long-blame: %s, round %d: the page's answer %.0f ms (%.0f ms of it parsing the reply), git's blame %.0f ms\n",
                  name, i, t.ms, t.parsing_ms, g);
    }
    const double o = median(ours), g = median(theirs);
    std::printf("long-blame: %s: %ld lines received; medians of %d: the page's answer %.0f ms, git's blame --porcelain %.0f ms: %.2f\n",
                name, lines, runs, o, g, o / g);
  };
  series("blame", "blame", {{"repo", key}, {"path", "src/engine.c"}}, "src/engine.c");
  series("blame_at HEAD~438", "blame_at", {{"repo", key}, {"path", "src/engine.c"}, {"rev", "HEAD~438"}},
         "HEAD~438 -- src/engine.c");
}

// The resident memory of a process (kB) by the fields of /proc/<pid>/status, and its
// proportional share (pages shared with other processes, such as the libraries both the
// program and its web process map, counted by their share).
struct Resident {
  long total = 0, peak = 0, anon = 0, file = 0, shmem = 0, proportional = 0;
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::string key;
  long value = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) r.total = value;
    else if (key == "VmHWM:" && status >> value) r.peak = value;
    else if (key == "RssAnon:" && status >> value) r.anon = value;
    else if (key == "RssFile:" && status >> value) r.file = value;
    else if (key == "RssShmem:" && status >> value) r.shmem = value;
    status.ignore(1 << 20, '\n');
  }
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  while (rollup >> key) {
    if (key == "Pss:" && rollup >> value) r.proportional = value;
    rollup.ignore(1 << 20, '\n');
  }
  return r;
}

std::vector<std::pair<pid_t, std::string>> descendants() {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    pid_t parent = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> parent;
    all[std::atoi(name.c_str())] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& [pid, info] : all) {
    for (pid_t up = info.first; up > 1; up = all.count(up) ? all[up].first : 0)
      if (up == ::getpid()) {
        out.emplace_back(pid, info.second);
        break;
      }
  }
  return out;
}

void print_memory(const char* when) {
  long sum = 0, peak = 0, proportional = 0;
  std::printf("memory %s:", when);
  for (const auto& [pid, name] : descendants()) {
    // The kernel keeps the first 15 bytes of a process's name.
    const bool program = name == fs::path(program_path()).filename().string().substr(0, 15);
    if (!program && name.rfind("WebKit", 0) != 0) continue;
    Resident r = resident_of(pid);
    std::printf("  %s %.0f MB (peak %.0f; anonymous %.0f, files %.0f, shared %.0f; proportional %.0f)", name.c_str(), r.total / 1024.0,
                r.peak / 1024.0, r.anon / 1024.0, r.file / 1024.0, r.shmem / 1024.0, r.proportional / 1024.0);
    if (program || name == "WebKitWebProces") {
      sum += r.total;
      peak += r.peak;
      proportional += r.proportional;
    }
  }
  std::printf("; the program and its web process %.0f MB (peak %.0f MB, proportional %.0f MB)\n", sum / 1024.0, peak / 1024.0,
              proportional / 1024.0);
  std::fflush(stdout);
}

void bench_memory(Bench& b, const fs::path& repo) {
  if (!b.open(repo, "changes")) return;
  if (b.phase("status drawn as a tree", "", "document.querySelectorAll('.ex-row').length > 0", 300) < 0) return;
  Json rows = b.script("return document.querySelectorAll('.ex-row').length;");
  std::printf("memory: %s, %s rows drawn\n", repo.c_str(), tarnwick::to_json_text(rows).c_str());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  print_memory("5 s after the status");
  std::this_thread::sleep_for(std::chrono::seconds(25));
  print_memory("30 s after the status");
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argc, argv, {{"--cpu", ""}, {"--gaps", ""}, {"--split", ""}},
                  "[changes] [history] [blame] [files] [long-blame [runs]] [memory <repository>]");
  long files = 100000;
  int long_blame_runs = 0;
  std::set<std::string> groups;
  fs::path memory_repo;
  print_cpu = args.flag("--cpu");
  print_gaps = args.flag("--gaps");
  print_split_flag = args.flag("--split");
  const auto& words = args.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a == "changes" || a == "history" || a == "blame")
      groups.insert(a);
    else if (a == "long-blame") {
      long_blame_runs = 5;
      if (i + 1 < words.size() && words[i + 1].find_first_not_of("0123456789") == std::string::npos &&
          std::atoi(words[i + 1].c_str()) > 0)
        long_blame_runs = std::atoi(words[++i].c_str());
    } else if (a == "memory" && i + 1 < words.size())
      memory_repo = fs::absolute(words[++i]);
    else if (a.find_first_not_of("0123456789") == std::string::npos && std::atol(a.c_str()) > 0)
      files = std::atol(a.c_str());
    else
      args.refuse("unexpected " + a);
  }
  if (groups.empty() && memory_repo.empty() && long_blame_runs == 0) groups = {"changes", "history", "blame"};
  const fs::path home = run_folder("page");
  {
    Driver d(home);
    Session s(d, program_path());
    if (!s.wait_for("document.querySelector('.app-shell')")) return 1;
    Bench b(s);
    if (groups.count("changes")) bench_changes(b, home, files);
    if (groups.count("history")) bench_history(b, home);
    if (groups.count("blame")) bench_blame(b, home);
    if (long_blame_runs > 0) bench_long_blame(b, home, long_blame_runs);
    if (!memory_repo.empty()) bench_memory(b, memory_repo);
    s.close();
  }
  return 0;
}
