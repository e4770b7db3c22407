// Times each read of the page through the real dispatcher beside the git command that
// answers the same question on the same repository, and prints both with their ratio.
//
//   tarnwick_bench_reads [--runs N] [--blame] [--partial [--partial-git-long]] [--only TEXT]
//                        <repository made by bench/make_repo.py>...
//
// --only times only the rows whose name holds TEXT (the checks still run).
//
// With --blame it also makes, in temporary folders, a C file of 7,237 lines with twelve years
// of history, and the page benchmark's file of 50,000 lines written by 101 commits (its last
// line edited on disk), and times both blames of each. With --partial it times the blame of
// two files of that long history in blob-less clones beside git's on twin clones (git's of
// the long file, some 12 minutes, only with --partial-git-long).
//
// Each measurement is the median of `runs` (default 7) after one warm-up run, ours and git's
// taking turns. git runs as
// the engine runs it: found on PATH, output captured in full. Before timing, the program
// checks that get_status answers what git status answers and that the first get_log page is
// git's own order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "bench_args.h"
#include "bench_repos.h"
#include "bench_run.h"
#include "dispatch_helper.h"
#include "git_outputs.h"
#include "lib/allocator_bounds.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/records.h"

using Clock = std::chrono::steady_clock;
using tarnwick::json_quote;
namespace fs = std::filesystem;

namespace {

// The medians (ms) of `runs` runs of each of `a` and `b` after one warm-up of each, the two
// taking turns so that a change in the machine's load falls on both.
std::pair<double, double> median_ms(int runs, const std::function<void()>& before, const std::function<void()>& a,
                                    const std::function<void()>& b) {
  auto timed = [&](const std::function<void()>& f) {
    before();
    auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  timed(a);  // warm-up
  timed(b);
  std::vector<double> ta, tb;
  for (int i = 0; i < runs; ++i) {
    ta.push_back(timed(a));
    tb.push_back(timed(b));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

std::string run_git(const std::string& repo, const std::vector<std::string>& args) {
  tarnwick::ProcessSpec spec;
  spec.argv = {"git", "-C", repo};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = tarnwick::run_process(spec);
  if (!r.ok() || r->exit_code.value_or(-1) != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    std::fprintf(stderr, "git%s failed\n", line.c_str());
    std::exit(2);
  }
  return r->out;
}

// The records of a status as sorted text, for comparing two answers.
std::string status_text(std::vector<std::tuple<std::string, bool, std::string>> records) {
  std::sort(records.begin(), records.end());
  std::string s;
  for (const auto& [path, staged, kind] : records) s += path + (staged ? " staged " : " worktree ") + kind + "\n";
  return s;
}

// The index as make_repo.py left it, before any git command refreshed it: put back before a
// run that measures that index (its file time too, which decides which entries are racy).
class UnrefreshedIndex {
 public:
  explicit UnrefreshedIndex(const std::string& repo)
      : saved_(fs::path(repo) / ".git" / "index.unrefreshed"), index_(fs::path(repo) / ".git" / "index") {}
  bool available() const { return fs::exists(saved_); }
  void restore() const {
    fs::copy_file(saved_, index_, fs::copy_options::overwrite_existing);
    fs::last_write_time(index_, fs::last_write_time(saved_));
  }

 private:
  fs::path saved_, index_;
};

struct Row {
  std::string name;
  std::string command, args;
  std::vector<std::string> git;
  double limit;
  std::function<void()> before = [] {};
};

// Times each row, ours beside git's, and prints them; true when every ratio is in its target.
// Rows whose name holds this text, when given (--only).
std::string g_only;

bool measure(tarnwick::testing::Harness& h, const std::string& repo, const std::vector<Row>& rows, int runs) {
  std::printf("%-30s %12s %12s %8s %8s\n", "read", "ours (ms)", "git (ms)", "ratio", "target");
  bool all_met = true;
  for (const Row& row : rows) {
    if (!g_only.empty() && row.name.find(g_only) == std::string::npos) continue;
    std::size_t bytes = 0;
    auto [ours, theirs] = median_ms(
        runs, row.before,
        [&] {
          auto r = h.dispatch(row.command, row.args);
          if (!r.ok) {
            std::fprintf(stderr, "%s failed: %s\n", row.command.c_str(), r.json_text.substr(0, 300).c_str());
            std::exit(2);
          }
          bytes = r.json_text.size();
        },
        [&] { run_git(repo, row.git); });
    double ratio = ours / theirs;
    bool met = ratio <= row.limit;
    all_met = all_met && met;
    std::printf("%-30s %12.1f %12.1f %8.2f %7.1f%s   (%zu bytes of JSON)\n", row.name.c_str(), ours, theirs, ratio,
                row.limit, met ? " " : "!", bytes);
  }
  return all_met;
}

std::string opened_key(tarnwick::testing::Harness& h, const std::string& repo) {
  auto opened = h.dispatch("open_repository", "{\"path\":" + json_quote(repo) + "}");
  if (!opened.ok) {
    std::fprintf(stderr, "open_repository failed: %s\n", opened.json_text.c_str());
    std::exit(2);
  }
  return json_quote(opened.json().get<std::string>());
}

// Both blames of a file of 50,000 lines by 101 commits; the answer holds its first 4000
// lines, git's the whole file, as the page shows the blame of any file.
bool bench_big_blame(int runs) {
  const fs::path home = tarnwick::bench::run_folder("blame");
  const fs::path repo = home / "blame";
  if (!tarnwick::bench::make_blame(repo)) {
    std::fprintf(stderr, "could not make the blame repository\n");
    std::exit(2);
  }
  std::printf("\nbig.txt: 50,000 lines written by 101 commits, its last line edited\n");
  tarnwick::testing::Harness h;
  const std::string key = opened_key(h, repo.string());
  const std::string file = "{\"repo\":" + key + ",\"path\":\"big.txt\"";
  bool met = measure(h, repo.string(),
                     {{"blame, working file", "blame", file + "}", {"blame", "--porcelain", "big.txt"}, 1.5},
                      {"blame_at, HEAD", "blame_at", file + ",\"rev\":\"HEAD\"}",
                       {"blame", "--porcelain", "HEAD", "--", "big.txt"}, 1.5}},
                     runs);
  fs::remove_all(home);
  return met;
}

// Both blames of a C file of 7,237 lines with twelve years of history (4,380 commits, 1,095
// of them changing it).
bool bench_long_history_blame(int runs) {
  const fs::path home = tarnwick::bench::run_folder("history");
  const fs::path repo = home / "history";
  if (!tarnwick::bench::make_long_history_blame(repo)) {
    std::fprintf(stderr, "could not make the long history\n");
    std::exit(2);
  }
  std::printf("\nsrc/engine.c: 7,237 lines, 4,380 commits over twelve years, 1,095 of them changing it\n");
  tarnwick::testing::Harness h;
  const std::string key = opened_key(h, repo.string());
  const std::string file = "{\"repo\":" + key + ",\"path\":\"src/engine.c\"";
  bool met = measure(h, repo.string(),
                     {{"blame, long history", "blame", file + "}", {"blame", "--porcelain", "src/engine.c"}, 1.0},
                      {"blame_at HEAD, long history", "blame_at", file + ",\"rev\":\"HEAD\"}",
                       {"blame", "--porcelain", "HEAD", "--", "src/engine.c"}, 1.0}},
                     runs);
  fs::remove_all(home);
  return met;
}

// The blame of a file in a fresh "--filter=blob:none" clone beside git's own blame on a twin
// clone made the same way, both from a repository served over file://: the long history's
// C file with a file of three versions beside it. Each run clones anew (not timed); the
// answer must be git's, and the objects each side fetched are counted. The short file is
// timed `runs` times on both sides. Ours blames the long one `runs` times too, checked
// against git's blame in the served repository, which has every version; git's own blame in
// a blob-less twin fetches blob after blob (some 12 minutes), so it runs once and only with
// `git_long` (else the row shows ours alone).
bool bench_partial_blame(int runs, bool git_long) {
  const fs::path home = tarnwick::bench::run_folder("partial");
  const fs::path source = home / "source";
  if (!tarnwick::bench::make_long_history_blame(source, true)) {
    std::fprintf(stderr, "could not make the long history\n");
    std::exit(2);
  }
  run_git(source.string(), {"config", "uploadpack.allowFilter", "true"});
  std::printf("\nblob-less clones of the long history over file://: compat/strtonum.c (3 versions), src/engine.c (1,095)\n");
  std::printf("%-30s %12s %12s %8s %8s\n", "read", "ours (ms)", "git (ms)", "ratio", "target");
  auto clone = [&](const std::string& name) {
    const fs::path dest = home / name;
    fs::remove_all(dest);
    run_git(home.string(), {"clone", "-q", "--filter=blob:none", "file://" + source.string(), dest.string()});
    return dest.string();
  };
  auto missing = [&](const std::string& repo) {
    std::size_t n = 0;
    const std::string listed = run_git(repo, {"rev-list", "--objects", "--all", "--missing=print"});
    for (const auto& line : tarnwick::split_lines(listed))
      if (!line.empty() && line[0] == '?') ++n;
    return n;
  };
  auto ms_since = [](Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  tarnwick::testing::Harness h;
  bool all_met = true;
  struct File {
    const char* name;
    const char* path;
    int git_runs;  // git's blame in a twin, the first of ours' `runs`
    double limit;
  };
  for (const File& f : {File{"blame, blob-less, 3 versions", "compat/strtonum.c", runs, 2.0},
                        File{"blame, blob-less, 1,095 versions", "src/engine.c", git_long ? 1 : 0, 1.0}}) {
    if (!g_only.empty() && std::string(f.name).find(g_only) == std::string::npos) continue;
    std::vector<double> ours, theirs;
    std::size_t ours_fetched = 0, git_fetched = 0;
    // Where git's twin does not run, git's blame of the served repository is the answer.
    const std::string served = f.git_runs < runs ? run_git(source.string(), {"blame", "--porcelain", "--", f.path}) : "";
    for (int i = 0; i < runs; ++i) {
      const bool twin_runs = i < f.git_runs;
      const std::string mine = clone("ours"), twin = twin_runs ? clone("twin") : "";
      const std::size_t mine_missing = missing(mine), twin_missing = twin_runs ? missing(twin) : 0;
      const std::string key = opened_key(h, mine);
      auto t0 = Clock::now();
      auto r = h.dispatch("blame", "{\"repo\":" + key + ",\"path\":" + json_quote(f.path) + "}");
      ours.push_back(ms_since(t0));
      std::string porcelain = served;
      if (twin_runs) {
        t0 = Clock::now();
        porcelain = run_git(twin, {"blame", "--porcelain", "--", f.path});
        theirs.push_back(ms_since(t0));
      }
      if (!r.ok) {
        std::fprintf(stderr, "blame failed: %s\n", r.json_text.substr(0, 300).c_str());
        std::exit(2);
      }
      // The answer holds the file's first 4000 lines, git's the whole file.
      const tarnwick::Json answer = r.json();
      const auto git_lines = tarnwick::git::test::parse_blame_porcelain(porcelain);
      std::string a, b;
      const tarnwick::Json& texts = answer["lines"];
      for (std::size_t n = 0; n < texts.size(); ++n)
        a += answer["commits"][answer["lineCommits"][n].get<std::size_t>()]["oid"].get<std::string>() + " " +
             texts[n].get<std::string>() + "\n";
      for (std::size_t n = 0; n < git_lines.size() && n < texts.size(); ++n)
        b += git_lines[n].oid + " " + git_lines[n].content + "\n";
      if (a != b) {
        std::fprintf(stderr, "the blame of %s differs from git's\n", f.path);
        std::exit(2);
      }
      ours_fetched = mine_missing - missing(mine);
      if (twin_runs) git_fetched = twin_missing - missing(twin);
    }
    const double o = median(ours);
    if (theirs.empty()) {
      std::printf("%-30s %12.1f %12s %8s %8s   (objects fetched: ours %zu; git's twin runs with --partial-git-long)\n",
                  f.name, o, "-", "-", "-", ours_fetched);
      continue;
    }
    const double g = median(theirs), ratio = o / g;
    const bool met = ratio <= f.limit;
    all_met = all_met && met;
    std::printf("%-30s %12.1f %12.1f %8.2f %7.1f%s   (objects fetched: ours %zu, git %zu)\n", f.name, o, g, ratio, f.limit,
                met ? " " : "!", ours_fetched, git_fetched);
  }
  fs::remove_all(home);
  return all_met;
}

bool bench_repository(const std::string& repo, int runs) {
  tarnwick::testing::Harness h;
  const std::string key = opened_key(h, repo);
  const std::string repo_args = "{\"repo\":" + key + "}";
  auto oid_of = [&](const std::string& rev) {
    std::string oid = run_git(repo, {"rev-parse", rev + "^{commit}"});
    oid.resize(40);
    return oid;
  };
  const std::string big = oid_of("big-commit"), old = oid_of("old-revision");
  const std::size_t files = tarnwick::split_lines(run_git(repo, {"ls-files"})).size();
  const UnrefreshedIndex unrefreshed(repo);
  std::printf("\n%s: %zu tracked files, %s\n", repo.c_str(), files,
              unrefreshed.available() ? "the generated index saved" : "no saved index (only the refreshed one)");

  // The same answer as git, on the index git refreshes here.
  {
    std::vector<std::tuple<std::string, bool, std::string>> ours, theirs;
    auto status = h.dispatch("get_status", repo_args);
    for (const auto& e : status.json())
      ours.emplace_back(e["path"].get<std::string>(), e["isStaged"].get<bool>(), e["status"].get<std::string>());
    for (const auto& e : tarnwick::git::test::parse_status_porcelain_v2(
             run_git(repo, {"status", "--porcelain=v2", "-z", "--untracked-files=all"})))
      theirs.emplace_back(e.path, e.staged, std::string(tarnwick::git::status_text(e.kind)));
    if (status_text(ours) != status_text(theirs)) {
      std::fprintf(stderr, "get_status differs from git status\n");
      return false;
    }
    auto page = h.dispatch("get_log", "{\"repo\":" + key + ",\"skip\":0,\"limit\":200}");
    std::string log;
    for (const auto& c : page.json()) log += c["oid"].get<std::string>() + "\n";
    if (log != run_git(repo, {"log", "--date-order", "-n", "200", "--format=%H"})) {
      std::fprintf(stderr, "get_log's first page differs from git log --date-order\n");
      return false;
    }
    std::printf("get_status answers what git status answers (%zu records)\n", ours.size());
  }

  std::vector<Row> rows;
  if (unrefreshed.available())
    rows.push_back({"status, index not refreshed", "get_status", repo_args, {"status", "--porcelain=v2"}, 1.0,
                    [&] { unrefreshed.restore(); }});
  rows.push_back({"status, index refreshed", "get_status", repo_args, {"status", "--porcelain=v2"}, 1.0,
                  [&] { run_git(repo, {"status", "--porcelain=v2"}); }});
  rows.push_back({"log, first 200", "get_log", "{\"repo\":" + key + ",\"skip\":0,\"limit\":200}",
                  {"log", "-n", "200"}, 1.0});
  rows.push_back({"files of a 5000-file commit", "commit_files", "{\"repo\":" + key + ",\"oid\":\"" + big + "\"}",
                  {"diff-tree", "-r", "--numstat", big}, 1.0});
  rows.push_back({"blame, working file", "blame", "{\"repo\":" + key + ",\"path\":\"long/history.txt\"}",
                  {"blame", "--porcelain", "long/history.txt"}, 1.5});
  rows.push_back({"blame_at, old revision", "blame_at",
                  "{\"repo\":" + key + ",\"path\":\"long/history.txt\",\"rev\":\"" + old + "\"}",
                  {"blame", "--porcelain", old, "--", "long/history.txt"}, 1.5});
  rows.push_back({"staged diff", "staged_diff", repo_args, {"diff", "--cached"}, 1.0});
  rows.push_back({"unstaged diff", "unstaged_diff", repo_args, {"diff"}, 1.0});

  bool all_met = measure(h, repo, rows, runs);
  // Leave the index as a user's git would.
  run_git(repo, {"status", "--porcelain=v2"});
  return all_met;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::app::bound_the_allocator();  // as the program runs its commands
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as soon as it is measured
  const tarnwick::bench::Args args(argc, argv, {{"--runs", "N"}, {"--blame", ""}, {"--partial", ""}, {"--partial-git-long", ""},
                                    {"--only", "TEXT"}},
                                   "<repository made by bench/make_repo.py>...");
  const int runs = args.number("--runs", 7);
  const std::vector<std::string>& repos = args.words();
  const bool big_blame = args.flag("--blame");
  const bool partial = args.flag("--partial");
  g_only = args.text("--only", "");
  if (repos.empty() && !big_blame && !partial) args.refuse("no repository given and no --blame or --partial");
  if (args.flag("--partial-git-long") && !partial) args.refuse("--partial-git-long times a row of --partial");
  tarnwick::bench::start_run();  // git in the run's own home, on the given repositories too
  bool all_met = true;
  for (const auto& repo : repos) all_met = bench_repository(repo, runs) && all_met;
  if (big_blame) all_met = bench_long_history_blame(runs) && all_met;
  if (big_blame) all_met = bench_big_blame(runs) && all_met;
  if (partial) all_met = bench_partial_blame(runs, args.flag("--partial-git-long")) && all_met;
  std::printf(all_met ? "\nevery ratio within its target\n" : "\nsome ratio above its target (marked !)\n");
  return 0;
}
