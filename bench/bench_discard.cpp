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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_repos.h"
#include "bench_twins.h"
#include "lib/allocator_bounds.h"

using Clock = std::chrono::steady_clock;
using namespace tarnwick::bench;
namespace fs = std::filesystem;

namespace {

std::string file_name(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }
std::string new_name(int i) { return "d" + std::to_string((i * 7) % 200) + "/new" + std::to_string(i) + ".txt"; }

bool make_repo(const fs::path& repo, int files) {
  if (!init_repo(repo)) return false;
  return fast_import(repo, [&](auto put) {
    put(commit_head(1, 1600000000, kAuthors[0], "Many files\n"));
    for (int i = 0; i < files; ++i)
      put("M 100644 inline " + file_name(i) + "\n" + payload("file " + std::to_string(i) + "\nsecond line\nthird line\n"));
  });
}

std::string large_content(int file, long bytes, const std::string& what) {
  std::string line = what + " of large file " + std::to_string(file) + ", a line of text that repeats\n";
  std::string s;
  s.reserve(static_cast<std::size_t>(bytes) + line.size());
  while (static_cast<long>(s.size()) < bytes) s += line;
  s.resize(static_cast<std::size_t>(bytes));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::app::bound_the_allocator();  // as the program runs its commands
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Args options(argc, argv,
                     {{"--runs", "N"}, {"--files", "N"}, {"--modified", "N"}, {"--new", "N"}, {"--large", "N"}, {"--large-mb", "N"}});
  const int runs = options.number("--runs", 3), files = options.number("--files", 20000),
            added = options.number("--new", 1000), large = options.number("--large", 12),
            large_mb = options.number("--large-mb", 100);
  const int modified = std::min(options.number("--modified", 2000), files);
  const fs::path home = run_folder("discard");

  {
    Twins twins(home / "many");
    if (!twins.make([&](const fs::path& repo) { return make_repo(repo, files); })) {
      std::fprintf(stderr, "could not make the two repositories\n");
      return 2;
    }
    std::vector<std::string> changed, fresh;
    const int step = std::max(1, files / modified);
    for (int i = 0; i < modified; ++i) changed.push_back(file_name(i * step));
    for (int i = 0; i < added; ++i) fresh.push_back(new_name(i));

    auto prepare = [&](const fs::path& repo, const std::vector<std::string>& paths, bool edit) {
      for (const auto& p : paths) write_file(repo / p, edit ? "edited " + p + "\n" : "new " + p + "\n");
      run_git(repo, {"status", "--porcelain=v2"});
    };
    auto same_and_clean = [&](const std::string& what) {
      twins.require_same(what, {{"ls-files", "-s"}});
      if (!run_git(twins.ours, {"status", "--porcelain=v2", "-z", "--untracked-files=all"}).empty() ||
          !run_git(twins.theirs, {"status", "--porcelain=v2", "-z", "--untracked-files=all"}).empty()) {
        std::fprintf(stderr, "%s: the repositories are not both clean afterwards\n", what.c_str());
        std::exit(2);
      }
    };

    struct Case {
      const char* name;
      const std::vector<std::string>& paths;
      bool edit;
      std::vector<std::string> git;
    } cases[] = {
        {"discard of modified tracked files", changed, true, {"checkout", "--"}},
        {"discard of new files", fresh, false, {"clean", "-f", "-q", "--"}},
    };
    Table table;
    for (const auto& c : cases) {
      Row& row = table.add(c.name, c.paths.size(), 3);
      const std::vector<std::string> git_args = concat(c.git, c.paths);
      for (int run = 0; run < runs; ++run) {
        prepare(twins.ours, c.paths, c.edit);
        prepare(twins.theirs, c.paths, c.edit);
        row.run([&] { twins.call("discard", "\"paths\":" + paths_json(c.paths)); },
                [&] { run_git(twins.theirs, git_args); });
        same_and_clean(c.name);
      }
    }
    std::printf("%d files in the repository, %d runs each, ours through the dispatcher\n", files, runs);
    std::printf(table.print("operation") ? "both within 3 times git's time, both repositories clean afterwards\n"
                                         : "above 3 times git's time (marked !); both repositories clean afterwards\n");
  }

  // Large files: what the call holds in memory while it sets the files aside and writes
  // them again (the git it runs to stream them has its own memory, not counted here).
  Twins big(home / "large");
  const long bytes = static_cast<long>(large_mb) * 1024 * 1024;
  auto make_big = [&](const fs::path& repo) {
    if (!init_repo(repo)) return false;
    return fast_import(repo, [&](auto put) {
      put(commit_head(1, 1600000000, kAuthors[0], "Large files\n"));
      for (int i = 0; i < large; ++i)
        put("M 100644 inline large/" + std::to_string(i) + ".bin\n" + payload(large_content(i, bytes, "head")));
    });
  };
  if (!big.make(make_big)) {
    std::fprintf(stderr, "could not make the large repositories\n");
    return 2;
  }
  std::vector<std::string> big_paths;
  for (int i = 0; i < large; ++i) big_paths.push_back("large/" + std::to_string(i) + ".bin");
  for (const auto& repo : {big.ours, big.theirs}) {
    for (int i = 0; i < large; ++i) write_file(repo / big_paths[i], large_content(i, bytes, "edited"));
    run_git(repo, {"status", "--porcelain=v2"});
  }
  const long start_kib = status_kib("VmRSS");
  reset_peak_memory();
  const Timing ours = timed([&] { big.call("discard", "\"paths\":" + paths_json(big_paths)); });
  const long peak_kib = status_kib("VmHWM");
  const auto git_start = Clock::now();
  const long git_kib = git_peak_kib(big.theirs, concat({"checkout", "--"}, big_paths));
  const double git_ms = std::chrono::duration<double, std::milli>(Clock::now() - git_start).count();
  if (git_kib < 0) {
    std::fprintf(stderr, "git checkout failed\n");
    return 2;
  }
  for (const auto& repo : {big.ours, big.theirs})
    if (!run_git(repo, {"status", "--porcelain=v2", "-z"}).empty()) {
      std::fprintf(stderr, "large files: a repository is not clean afterwards\n");
      return 2;
    }
  std::printf("\n%d modified files of %d MB\n", large, large_mb);
  std::printf("%-28s %12s %16s\n", "", "time (ms)", "memory (MB)");
  std::printf("%-28s %12.1f %16.1f  (peak over the start of %.1f)\n", "ours, growth of the peak", ours.wall,
              (peak_kib - start_kib) / 1024.0, start_kib / 1024.0);
  std::printf("%-28s %12.1f %16.1f  (its whole peak)\n", "git checkout --", git_ms, git_kib / 1024.0);
  // Flat memory: the files are moved aside and written back in pieces, never held whole.
  constexpr long kAimKib = 8 * 1024;
  std::printf(peak_kib - start_kib <= kAimKib ? "the peak grew within the aim of %ld MB\n"
                                              : "the peak grew beyond the aim of %ld MB (!)\n",
              kAimKib / 1024);
  fs::remove_all(home);
  return 0;
}
