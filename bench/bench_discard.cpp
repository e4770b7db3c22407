// Times the page's "discard all" through the real dispatcher beside git on an identical
// copy of the repository: 2,000 modified tracked files against git checkout -- <paths>,
// 1,000 new files against git clean -f -- <paths>, in a repository of 20,000 files. Then
// the memory of discarding a few large modified files (twelve of 100 MB): the growth of our
// peak resident memory over the call, against git checkout's whole peak.
//
//   tarnwick_bench_discard [--runs N] [--files N] [--modified N] [--new N] [--large N] [--large-mb N]
//
// Both repositories are written by git fast-import with fixed dates, so they are the same
// commit; before each run both get the same changes and a git status (a refreshed index,
// as a user's git leaves it). Each figure is the median of the runs (default 3), ours and
// git's taking turns. After every run both repositories must be clean again with the same
// index, or the program stops.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_repos.h"
#include "dispatch_helper.h"
#include "tarnwick/base/json.h"
#include "tarnwick/base/process.h"

using Clock = std::chrono::steady_clock;
using tarnwick::json_quote;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string run_git(const fs::path& repo, const std::vector<std::string>& args) {
  tarnwick::ProcessSpec spec;
  spec.argv = {"git", "-C", repo.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = tarnwick::run_process(spec);
  if (!r.ok() || r->exit_code.value_or(-1) != 0) {
    std::fprintf(stderr, "git %s failed\n", args.empty() ? "" : args.front().c_str());
    std::exit(2);
  }
  return r->out;
}

std::string file_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string new_name(int i) { return "d" + std::to_string((i * 7) % 200) + "/new" + std::to_string(i) + ".txt"; }

bool make_repo(const fs::path& repo, int files) {
  if (!tarnwick::bench::init_repo(repo)) return false;
  return tarnwick::bench::fast_import(repo, [&](auto put) {
    put(tarnwick::bench::commit_head(1, 1600000000, tarnwick::bench::kAuthors[0], "Many files\n"));
    for (int i = 0; i < files; ++i)
      put("M 100644 inline " + file_name(i) + "\n" +
          tarnwick::bench::payload("file " + std::to_string(i) + "\nsecond line\nthird line\n"));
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

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Runs git in `repo` and answers its peak resident memory in KiB (its own, not ours).
long git_peak_kib(const fs::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, "git", nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return use.ru_maxrss;
}

std::string large_content(int file, long bytes, const std::string& what) {
  std::string line = what + " of large file " + std::to_string(file) + ", a line of text that repeats\n";
  std::string s;
  s.reserve(static_cast<std::size_t>(bytes) + line.size());
  while (static_cast<long>(s.size()) < bytes) s += line;
  s.resize(static_cast<std::size_t>(bytes));
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int runs = 3, files = 20000, modified = 2000, added = 1000, large = 12, large_mb = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--runs") runs = v;
    else if (a == "--files") files = v;
    else if (a == "--modified") modified = v;
    else if (a == "--new") added = v;
    else if (a == "--large") large = v;
    else if (a == "--large-mb") large_mb = v;
  }
  modified = std::min(modified, files);
  const fs::path home = fs::temp_directory_path() / ("tarnwick-bench-discard-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path ours = home / "ours", theirs = home / "theirs";
  if (!make_repo(ours, files) || !make_repo(theirs, files) ||
      run_git(ours, {"rev-parse", "HEAD"}) != run_git(theirs, {"rev-parse", "HEAD"})) {
    std::fprintf(stderr, "could not make the two repositories\n");
    return 2;
  }

  std::vector<std::string> changed, fresh;
  const int step = std::max(1, files / modified);
  for (int i = 0; i < modified; ++i) changed.push_back(file_name(i * step));
  for (int i = 0; i < added; ++i) fresh.push_back(new_name(i));

  tarnwick::testing::Harness h;
  auto opened = h.dispatch("open_repository", "{\"path\":" + json_quote(ours.string()) + "}");
  if (!opened.ok) {
    std::fprintf(stderr, "open_repository failed: %s\n", opened.json_text.c_str());
    return 2;
  }
  const std::string key = json_quote(opened.json().get<std::string>());

  auto prepare = [&](const fs::path& repo, const std::vector<std::string>& paths, bool edit) {
    for (const auto& p : paths) write(repo / p, edit ? "edited " + p + "\n" : "new " + p + "\n");
    run_git(repo, {"status", "--porcelain=v2"});
  };
  auto timed = [](const auto& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  auto discard = [&](const std::vector<std::string>& paths) {
    auto r = h.dispatch("discard", "{\"repo\":" + key + ",\"paths\":" + paths_json(paths) + "}");
    if (!r.ok) {
      std::fprintf(stderr, "discard failed: %s\n", r.json_text.substr(0, 300).c_str());
      std::exit(2);
    }
  };
  auto same_and_clean = [&](const char* what) {
    const std::string a = run_git(ours, {"status", "--porcelain=v2", "-z", "--untracked-files=all"});
    const std::string b = run_git(theirs, {"status", "--porcelain=v2", "-z", "--untracked-files=all"});
    if (!a.empty() || !b.empty() || run_git(ours, {"ls-files", "-s"}) != run_git(theirs, {"ls-files", "-s"})) {
      std::fprintf(stderr, "%s: the repositories are not both clean with the same index\n", what);
      std::exit(2);
    }
  };

  struct Case {
    const char* name;
    const std::vector<std::string>& paths;
    bool edit;
    std::vector<std::string> git;
  } cases[] = {
      {"modified tracked files", changed, true, {"checkout", "--"}},
      {"new files", fresh, false, {"clean", "-f", "-q", "--"}},
  };
  std::printf("%d files in the repository, %d runs each, ours through the dispatcher\n", files, runs);
  std::printf("%-28s %8s %12s %12s %8s\n", "discard of", "paths", "ours (ms)", "git (ms)", "ratio");
  bool met = true;
  for (const auto& c : cases) {
    std::vector<std::string> git_args = c.git;
    git_args.insert(git_args.end(), c.paths.begin(), c.paths.end());
    std::vector<double> ta, tb;
    for (int run = 0; run < runs; ++run) {
      prepare(ours, c.paths, c.edit);
      prepare(theirs, c.paths, c.edit);
      ta.push_back(timed([&] { discard(c.paths); }));
      tb.push_back(timed([&] { run_git(theirs, git_args); }));
      same_and_clean(c.name);
    }
    const double a = median(ta), b = median(tb);
    met = met && a <= 3 * b;
    std::printf("%-28s %8zu %12.1f %12.1f %8.2f%s\n", c.name, c.paths.size(), a, b, a / b, a <= 3 * b ? "" : " !");
  }
  std::printf(met ? "both within 3 times git's time, both repositories clean afterwards\n"
                  : "above 3 times git's time (marked !); both repositories clean afterwards\n");
  fs::remove_all(ours);
  fs::remove_all(theirs);

  // Large files: what the call holds in memory while it sets the files aside and checks
  // them out again.
  const fs::path big_ours = home / "big-ours", big_theirs = home / "big-theirs";
  const long bytes = static_cast<long>(large_mb) * 1024 * 1024;
  auto make_big = [&](const fs::path& repo) {
    if (!tarnwick::bench::init_repo(repo)) return false;
    return tarnwick::bench::fast_import(repo, [&](auto put) {
      put(tarnwick::bench::commit_head(1, 1600000000, tarnwick::bench::kAuthors[0], "Large files\n"));
      for (int i = 0; i < large; ++i)
        put("M 100644 inline large/" + std::to_string(i) + ".bin\n" + tarnwick::bench::payload(large_content(i, bytes, "head")));
    });
  };
  if (!make_big(big_ours) || !make_big(big_theirs)) {
    std::fprintf(stderr, "could not make the large repositories\n");
    return 2;
  }
  std::vector<std::string> big_paths;
  for (int i = 0; i < large; ++i) big_paths.push_back("large/" + std::to_string(i) + ".bin");
  for (const auto& repo : {big_ours, big_theirs}) {
    for (int i = 0; i < large; ++i) write(repo / big_paths[i], large_content(i, bytes, "edited"));
    run_git(repo, {"status", "--porcelain=v2"});
  }
  auto big_opened = h.dispatch("open_repository", "{\"path\":" + json_quote(big_ours.string()) + "}");
  if (!big_opened.ok) return 2;
  const std::string big_key = json_quote(big_opened.json().get<std::string>());
  const long start_kib = status_kib("VmRSS");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from now
  const double big_ms = timed([&] {
    auto r = h.dispatch("discard", "{\"repo\":" + big_key + ",\"paths\":" + paths_json(big_paths) + "}");
    if (!r.ok) {
      std::fprintf(stderr, "discard failed: %s\n", r.json_text.substr(0, 300).c_str());
      std::exit(2);
    }
  });
  const long peak_kib = status_kib("VmHWM");
  std::vector<std::string> git_args = {"checkout", "--"};
  git_args.insert(git_args.end(), big_paths.begin(), big_paths.end());
  const auto git_start = Clock::now();
  const long git_kib = git_peak_kib(big_theirs, git_args);
  const double git_ms = std::chrono::duration<double, std::milli>(Clock::now() - git_start).count();
  if (git_kib < 0) {
    std::fprintf(stderr, "git checkout failed\n");
    return 2;
  }
  for (const auto& repo : {big_ours, big_theirs})
    if (!run_git(repo, {"status", "--porcelain=v2", "-z"}).empty()) {
      std::fprintf(stderr, "large files: a repository is not clean afterwards\n");
      return 2;
    }
  std::printf("\n%d modified files of %d MB\n", large, large_mb);
  std::printf("%-28s %12s %16s\n", "", "time (ms)", "memory (MB)");
  std::printf("%-28s %12.1f %16.1f  (peak over the start of %.1f)\n", "ours, growth of the peak", big_ms,
              (peak_kib - start_kib) / 1024.0, start_kib / 1024.0);
  std::printf("%-28s %12.1f %16.1f  (its whole peak)\n", "git checkout --", git_ms, git_kib / 1024.0);
  fs::remove_all(home);
  return 0;
}
