// Times each read of the page through the real dispatcher beside the git command that
// answers the same question on the same repository, and prints both with their ratio.
//
//   tarnwick_bench_reads <repository made by bench/make_repo.py> [runs]
//
// Each measurement is the median of `runs` (default 7) after one warm-up run. git runs as
// the engine runs it: found on PATH, output captured in full.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dispatch_helper.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/process.h"

using Clock = std::chrono::steady_clock;
using tarnwick::json_quote;

namespace {

double median_ms(int runs, const std::function<void()>& f) {
  f();  // warm-up
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <repository> [runs]\n", argv[0]);
    return 2;
  }
  const std::string repo = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  tarnwick::testing::Harness h;
  auto opened = h.dispatch("open_repository", "{\"path\":" + json_quote(repo) + "}");
  if (!opened.ok) {
    std::fprintf(stderr, "open_repository failed: %s\n", opened.json_text.c_str());
    return 2;
  }
  const std::string key = json_quote(opened.json().get<std::string>());
  std::string big = run_git(repo, {"rev-parse", "big-commit^{commit}"});
  big.resize(40);

  struct Row {
    const char* name;
    const char* command;
    std::string args;
    std::vector<std::string> git;
    double limit;
  };
  const std::vector<Row> rows = {
      {"status", "get_status", "{\"repo\":" + key + "}", {"status", "--porcelain=v2"}, 1.0},
      {"log, first 200", "get_log", "{\"repo\":" + key + ",\"skip\":0,\"limit\":200}", {"log", "-n", "200"}, 1.0},
      {"files of a 5000-file commit", "commit_files", "{\"repo\":" + key + ",\"oid\":\"" + big + "\"}",
       {"diff-tree", "-r", "--numstat", big}, 1.0},
      {"blame, deep history", "blame", "{\"repo\":" + key + ",\"path\":\"long/history.txt\"}",
       {"blame", "--porcelain", "long/history.txt"}, 1.5},
      {"staged diff, 2000 files", "staged_diff", "{\"repo\":" + key + "}", {"diff", "--cached"}, 1.0},
  };

  // The first page must be git's own order (no parent before its children, otherwise the
  // newest commit time first), not only fast.
  {
    auto page = h.dispatch("get_log", "{\"repo\":" + key + ",\"skip\":0,\"limit\":200}");
    std::string ours;
    for (const auto& c : page.json()) ours += c["oid"].get<std::string>() + "\n";
    if (ours != run_git(repo, {"log", "--date-order", "-n", "200", "--format=%H"})) {
      std::fprintf(stderr, "get_log's first page differs from git log --date-order\n");
      return 1;
    }
  }

  std::printf("%-30s %12s %12s %8s %8s\n", "read", "ours (ms)", "git (ms)", "ratio", "target");
  bool all_met = true;
  for (const Row& row : rows) {
    std::size_t bytes = 0;
    double ours = median_ms(runs, [&] {
      auto r = h.dispatch(row.command, row.args);
      if (!r.ok) {
        std::fprintf(stderr, "%s failed: %s\n", row.command, r.json_text.substr(0, 300).c_str());
        std::exit(2);
      }
      bytes = r.json_text.size();
    });
    double theirs = median_ms(runs, [&] { run_git(repo, row.git); });
    double ratio = ours / theirs;
    bool met = ratio <= row.limit;
    all_met = all_met && met;
    std::printf("%-30s %12.1f %12.1f %8.2f %7.1f%s   (%zu bytes of JSON)\n", row.name, ours, theirs, ratio, row.limit,
                met ? " " : "!", bytes);
  }
  std::printf(all_met ? "every ratio within its target\n" : "some ratio above its target (marked !)\n");
  return 0;
}
