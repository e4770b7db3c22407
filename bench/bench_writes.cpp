// Times the page's common writes through the real dispatcher beside git on an identical copy
// of the repository, in one run: a branch switch changing 5,000 files, the stage of one file
// while 5,000 others are modified, the stage of 5,000 named files and their unstage, the
// commit of 5,000 staged files, and a commit on a HEAD reflog of 50,000 entries.
//
//   tarnwick_bench_writes [--runs N] [--files N] [--changed N] [--reflog N] [--only switch|stage|commit]
//
// Both repositories are written by git fast-import with fixed dates, so their commits are
// the same: `main` with the files in folders of 100, and `other` on it changing every
// fourth file. Before each timed run both get the same state and a git status (a refreshed
// index, as a user's git leaves it). Each figure is the median of the runs (default 3), ours
// and git's taking turns. After every run both must hold the same index, working tree and
// HEAD (for commits, the same tree), or the program stops.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_repos.h"
#include "dispatch_helper.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/process.h"

using Clock = std::chrono::steady_clock;
using tarnwick::json_quote;
namespace fs = std::filesystem;

namespace {

std::string run_git(const fs::path& repo, const std::vector<std::string>& args) {
  tarnwick::ProcessSpec spec;
  spec.argv = {"git", "-C", repo.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = tarnwick::run_process(spec);
  if (!r.ok() || r->exit_code.value_or(-1) != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args.empty() ? "" : args.front().c_str(),
                 r.ok() ? r->err.substr(0, 300).c_str() : "");
    std::exit(2);
  }
  return r->out;
}

std::string file_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string content(int i, const std::string& version) {
  return "file " + std::to_string(i) + " " + version + "\nsecond line\nthird line\n";
}

// `main` with `files` files; `other` on it with `changed` of them changed (every
// files/changed-th, from the first).
bool make_repo(const fs::path& repo, int files, int changed) {
  if (!tarnwick::bench::init_repo(repo)) return false;
  const int step = std::max(1, files / changed);
  return tarnwick::bench::fast_import(repo, [&](auto put) {
    put(tarnwick::bench::commit_head(1, 1600000000, tarnwick::bench::kAuthors[0], "Many files\n"));
    for (int i = 0; i < files; ++i)
      put("M 100644 inline " + file_name(i) + "\n" + tarnwick::bench::payload(content(i, "v1")));
    put(tarnwick::bench::commit_head(2, 1600086400, tarnwick::bench::kAuthors[1], "Other files\n", "refs/heads/other"));
    put("from :1\n");
    for (int n = 0; n < changed; ++n)
      put("M 100644 inline " + file_name(n * step) + "\n" + tarnwick::bench::payload(content(n * step, "v2")));
  });
}

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

std::string paths_json(const std::vector<std::string>& paths) {
  std::string s = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) s += (i ? "," : "") + json_quote(paths[i]);
  return s + "]";
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Processor time (user and system) of this process and of the children it has waited for.
double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

// The wall-clock time of a run, and the processor time it took (ours: the dispatcher's
// threads and the git it ran; git's: the git process and its children).
struct Timing {
  double wall, cpu;
};

Timing timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  const double cpu = cpu_ms();
  f();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpu_ms() - cpu};
}

// `entries` lines of HEAD's reflog as years of use leave them, before its last line.
void lengthen_reflog(const fs::path& repo, int entries) {
  const fs::path log = repo / ".git/logs/HEAD";
  std::string last;
  {
    std::ifstream in(log, std::ios::binary);
    last.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string head = run_git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
  std::string lines;
  lines.reserve(static_cast<std::size_t>(entries) * 140);
  for (int i = 0; i < entries; ++i)
    lines += head + " " + head + " Ana Ruiz <ana@example.com> " + std::to_string(1500000000 + i * 600) +
             " +0000\tcheckout: moving from topic-" + std::to_string(i) + " to main\n";
  std::ofstream(log, std::ios::binary | std::ios::trunc) << lines << last;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = 3, files = 20000, changed = 5000, reflog = 50000;
  std::string only;  // one group of rows (to profile it), else every row
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--only") only = argv[i + 1];
    else if (a == "--runs") runs = v;
    else if (a == "--files") files = v;
    else if (a == "--changed") changed = v;
    else if (a == "--reflog") reflog = v;
  }
  changed = std::min(changed, files / 4);
  const fs::path home = fs::temp_directory_path() / ("tarnwick-bench-writes-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path ours = home / "ours", theirs = home / "theirs";
  if (!make_repo(ours, files, changed) || !make_repo(theirs, files, changed) ||
      run_git(ours, {"rev-parse", "HEAD", "other"}) != run_git(theirs, {"rev-parse", "HEAD", "other"})) {
    std::fprintf(stderr, "could not make the two repositories\n");
    return 2;
  }
  for (const auto& repo : {ours, theirs}) {
    // Commits need a name, and neither side may find the other's configuration.
    run_git(repo, {"config", "user.name", "Bench"});
    run_git(repo, {"config", "user.email", "bench@example.com"});
  }

  // The files the branches share unchanged, of which `changed` are modified on disk, and
  // one more modified file to stage alone.
  const int step = std::max(1, files / changed);
  std::vector<std::string> modified;
  std::vector<int> modified_ids;
  for (int n = 0; n < changed; ++n) {
    modified.push_back(file_name(n * step + 1));
    modified_ids.push_back(n * step + 1);
  }
  const int lone_id = 2;
  const std::string lone = file_name(lone_id);

  tarnwick::testing::Harness h;
  auto opened = h.dispatch("open_repository", "{\"path\":" + json_quote(ours.string()) + "}");
  if (!opened.ok) {
    std::fprintf(stderr, "open_repository failed: %s\n", opened.json_text.c_str());
    return 2;
  }
  const std::string key = json_quote(opened.json().get<std::string>());
  auto call = [&](const char* name, const std::string& args) {
    auto r = h.dispatch(name, "{\"repo\":" + key + "," + args + "}");
    if (!r.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name, r.json_text.substr(0, 300).c_str());
      std::exit(2);
    }
  };
  auto both = [&](const std::vector<std::string>& args) {
    run_git(ours, args);
    run_git(theirs, args);
  };
  auto refreshed = [&] { both({"status", "--porcelain=v2"}); };
  auto same = [&](const char* what, bool same_head) {
    const std::vector<std::string> status{"status", "--porcelain=v2", "-z", "--untracked-files=all"};
    bool equal = run_git(ours, status) == run_git(theirs, status) &&
                 run_git(ours, {"ls-files", "-s"}) == run_git(theirs, {"ls-files", "-s"}) &&
                 run_git(ours, {"rev-parse", "HEAD^{tree}"}) == run_git(theirs, {"rev-parse", "HEAD^{tree}"}) &&
                 run_git(ours, {"symbolic-ref", "-q", "--short", "HEAD"}) ==
                     run_git(theirs, {"symbolic-ref", "-q", "--short", "HEAD"});
    if (equal && same_head) equal = run_git(ours, {"rev-parse", "HEAD"}) == run_git(theirs, {"rev-parse", "HEAD"});
    if (!equal) {
      std::fprintf(stderr, "%s: the two repositories differ afterwards\n", what);
      std::exit(2);
    }
  };

  struct Row {
    std::string name;
    std::size_t paths;
    double aim;
    std::vector<Timing> ours, git;
  };
  std::deque<Row> rows;  // rows stay where they are as more are added
  auto row = [&](std::string name, std::size_t paths, double aim) -> Row& {
    rows.push_back({std::move(name), paths, aim, {}, {}});
    return rows.back();
  };

  auto group = [&](const char* name) { return only.empty() || only == name; };

  // A branch switch changing `changed` files, on a clean tree, there and back.
  if (group("switch")) {
    Row& r = row("branch switch", static_cast<std::size_t>(changed), 2);
    for (int run = 0; run < runs; ++run) {
      for (const char* branch : {"other", "main"}) {
        refreshed();
        r.ours.push_back(timed([&] { call("checkout_branch", "\"name\":" + json_quote(branch)); }));
        r.git.push_back(timed([&] { run_git(theirs, {"switch", "-q", branch}); }));
        same("branch switch", true);
      }
    }
  }

  // The modified files and the lone one, on disk in both.
  for (const auto& repo : {ours, theirs}) {
    for (int id : modified_ids) write(repo / file_name(id), content(id, "edited"));
    write(repo / lone, content(lone_id, "edited"));
  }

  if (group("stage")) {
    Row& r = row("stage of one file, " + std::to_string(changed) + " others modified", 1, 3);
    for (int run = 0; run < runs; ++run) {
      both({"reset", "-q", "--", lone});
      refreshed();
      r.ours.push_back(timed([&] { call("stage", "\"paths\":" + paths_json({lone})); }));
      r.git.push_back(timed([&] { run_git(theirs, {"add", "--", lone}); }));
      same("stage of one file", true);
    }
    both({"reset", "-q", "--", lone});
  }

  if (group("stage")) {
    Row& staged = row("stage of named files", modified.size(), 2);
    Row& unstaged = row("unstage of named files", modified.size(), 2);
    const std::string named = "\"paths\":" + paths_json(modified);
    for (int run = 0; run < runs; ++run) {
      refreshed();
      staged.ours.push_back(timed([&] { call("stage", named); }));
      staged.git.push_back(timed([&] { run_git(theirs, concat({"add", "--"}, modified)); }));
      same("stage of named files", true);
      refreshed();
      unstaged.ours.push_back(timed([&] { call("unstage", named); }));
      unstaged.git.push_back(timed([&] { run_git(theirs, concat({"reset", "-q", "--"}, modified)); }));
      same("unstage of named files", true);
    }
  }

  // git commit on both sides (ours through the page's command); each run's commit is
  // undone with a reset and its files staged again by git add, so every run writes its trees.
  auto commits = [&](Row& r, const std::vector<std::string>& paths) {
    for (int run = 0; run < runs; ++run) {
      both(concat({"add", "--"}, paths));
      refreshed();
      const std::string message = "Commit " + std::to_string(run) + "\n";
      r.ours.push_back(timed([&] { call("commit", "\"message\":" + json_quote(message) + ",\"noVerify\":false"); }));
      r.git.push_back(timed([&] { run_git(theirs, {"commit", "-m", message}); }));
      same(r.name.c_str(), false);
      both({"reset", "-q", "HEAD~1"});
    }
  };
  if (group("commit")) {
    commits(row("commit of staged files", modified.size(), 2), modified);
    for (const auto& repo : {ours, theirs}) lengthen_reflog(repo, reflog);
    commits(row("commit, HEAD reflog of " + std::to_string(reflog) + " entries", 1, 2), {lone});
  }

  auto medians = [](const std::vector<Timing>& v, double Timing::*field) {
    std::vector<double> values;
    for (const auto& t : v) values.push_back(t.*field);
    return median(values);
  };
  std::printf("%d files, branches %d files apart, %d runs each, ours through the dispatcher\n", files, changed, runs);
  std::printf("%-44s %5s %10s %10s %6s %4s %10s %10s %6s\n", "operation", "paths", "ours (ms)", "git (ms)", "ratio",
              "aim", "ours cpu", "git cpu", "ratio");
  bool met = true;
  for (const auto& r : rows) {
    const double a = medians(r.ours, &Timing::wall), b = medians(r.git, &Timing::wall);
    const double ca = medians(r.ours, &Timing::cpu), cb = medians(r.git, &Timing::cpu);
    met = met && a <= r.aim * b;
    std::printf("%-44s %5zu %10.1f %10.1f %6.2f %4.0f %10.1f %10.1f %6.2f%s\n", r.name.c_str(), r.paths, a, b, a / b,
                r.aim, ca, cb, ca / cb, a <= r.aim * b ? "" : " !");
  }
  std::printf(met ? "every row within its aim; both repositories the same after every run\n"
                  : "above the aim where marked !; both repositories the same after every run\n");
  fs::remove_all(home);
  return 0;
}
